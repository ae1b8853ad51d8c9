// A machine library loaded for Python, with what every Compressor of it shares: the parser of
// NAME=VALUE settings (built once from the machine's own texts) and a session that answers
// texts (the driver copies every text under its one lock, so any thread may ask).
#ifndef TREVO_PYTHON_LOADED_MACHINE_H
#define TREVO_PYTHON_LOADED_MACHINE_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/machine_library.h"
#include "host/machine_parameters.h"
#include "host/machine_session.h"
#include "host/parameter_arguments.h"

namespace trevo::python {

class LoadedMachine {
public:
    // The library at `path`, loaded once per process and kept; null with a reason.
    static std::shared_ptr<LoadedMachine> Get(const std::string& path, std::string* error);

    const host::MachineLibrary& Library() const { return *library_; }
    const MachineDescription&   Description() const { return *library_->Info(); }
    const host::ParameterMap&   Map() const { return map_; }
    // Every parameter's default, in host order.
    std::vector<std::int32_t> Defaults() const;

    // "NAME=VALUE" arguments as the command-line host reads them, over `base` (raw values in
    // host order; the defaults when empty); the first problem in `error`.
    std::optional<std::vector<host::ParameterSetting>>
    ParseSettings(const std::vector<std::string>& arguments, const std::vector<std::int32_t>& base,
                  std::string* error) const;

    // The index of a parameter name as ParseSettings takes it (a keyword such as "f_cut"), or -1.
    int FindParameter(const std::string& name) const;

    // The machine's text of a value.
    std::optional<std::string> Text(int index, std::int32_t raw) const;

private:
    LoadedMachine(std::unique_ptr<host::MachineLibrary> library, std::string* error);

    std::unique_ptr<host::MachineLibrary>     library_;
    host::ParameterMap                        map_;
    std::unique_ptr<host::MachineSession>     texts_;
    std::unique_ptr<host::ParameterArguments> parser_;
};

} // namespace trevo::python

#endif
