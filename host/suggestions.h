// "Did you mean ...": the nearest of some names to a misspelt one.
#ifndef TREVO_HOST_SUGGESTIONS_H
#define TREVO_HOST_SUGGESTIONS_H

#include <string>
#include <vector>

namespace trevo::host {

// The choice nearest to `word` by edits of one character (case ignored), when it is near
// enough to be what was meant (at most a third of its letters, at least one); else empty.
std::string Nearest(const std::string& word, const std::vector<std::string>& choices);

// "; did you mean 'X'?" for the nearest choice, or empty.
std::string DidYouMean(const std::string& word, const std::vector<std::string>& choices);

} // namespace trevo::host

#endif
