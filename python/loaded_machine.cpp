/*
 * Keeps one shared object for each library path for the life of the process and answers questions
 * about its parameters. Get does the loading under a lock: it opens the library, checks the
 * description, builds the object and stores it only when the constructor left a parser, so a
 * failed load is tried again on the next call. The constructor makes the session before the
 * parser, which is built from that session's texts. The remaining methods read only the
 * description, the parser and the session.
 */
#include "python/loaded_machine.h"

#include <map>
#include <mutex>

namespace trevo::python {

// map_ reads the description through library_, which works because library_ is declared, and so
// initialised, before it. Info() is dereferenced without a test here; Get has checked it for null
// by then.
LoadedMachine::LoadedMachine(std::unique_ptr<host::MachineLibrary> library, std::string* error)
    : library_(std::move(library)), map_(*library_->Info()) {
    texts_ = std::make_unique<host::MachineSession>(*library_);
    if (!texts_->Valid()) {
        *error = "the machine library made no machine";
        return;
    }
    parser_ = std::make_unique<host::ParameterArguments>(Description(), host::TextsOf(*texts_));
}

std::shared_ptr<LoadedMachine> LoadedMachine::Get(const std::string& path, std::string* error) {
    // Loaded libraries stay for the life of the process: machines of them may live in any
    // Python object until the interpreter ends.
    static std::map<std::string, std::shared_ptr<LoadedMachine>> loaded;
    static std::mutex                                            loading;
    // Held while the library opens too, so two threads asking for the same new path load it once
    // and share the result.
    const std::lock_guard<std::mutex>                            guard(loading);
    const auto                                                   found = loaded.find(path);
    if (found != loaded.end()) {
        return found->second;
    }
    std::unique_ptr<host::MachineLibrary> library = host::MachineLibrary::Open(path, error);
    if (!library) {
        return nullptr;
    }
    const MachineDescription* description = library->Info();
    if (description == nullptr || description->parameterCount <= 0 ||
        description->parameterList == nullptr) {
        *error = "'" + path + "' describes no parameters";
        return nullptr;
    }
    std::shared_ptr<LoadedMachine> machine(new LoadedMachine(std::move(library), error));
    // A missing parser is the constructor's sign of failure; its reason is already in *error.
    if (!machine->parser_) {
        return nullptr;
    }
    loaded.emplace(path, machine);
    return machine;
}

std::vector<std::int32_t> LoadedMachine::Defaults() const {
    std::vector<std::int32_t> values;
    for (int i = 0; i < Description().parameterCount; ++i) {
        values.push_back(Description().parameterList[i]->defaultValue);
    }
    return values;
}

std::optional<std::vector<host::ParameterSetting>>
LoadedMachine::ParseSettings(const std::vector<std::string>&  arguments,
                             const std::vector<std::int32_t>& base, std::string* error) const {
    return parser_->ParseAll(arguments, error, nullptr, base);
}

int LoadedMachine::FindParameter(const std::string& name) const {
    return parser_->FindParameter(name);
}

std::optional<std::string> LoadedMachine::Text(int index, std::int32_t raw) const {
    return texts_->Text(index, raw);
}

} // namespace trevo::python
