/*
 * Picks from a list the name closest to a mistyped word and phrases it as a hint to append to a
 * message. Words are lowercased and measured by edit distance against the choices, and the closest
 * one within the limit wins; otherwise the hint is empty.
 */
#include "host/suggestions.h"

#include <algorithm>

#include "host/ascii_text.h"

namespace trevo::host {

namespace {

// Insertions, deletions, substitutions and swaps of neighbours that turn `a` into `b`.
std::size_t Distance(const std::string& a, const std::string& b) {
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) {
        d[i][0] = i;
    }
    for (std::size_t j = 0; j <= b.size(); ++j) {
        d[0][j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // A swap costs one edit: "ab" to "ba" gives d[0][0] + 1 = 1 where the line above gives
            // 2.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

} // namespace

std::string Nearest(const std::string& word, const std::vector<std::string>& choices) {
    const std::string lower   = host::Lowercase(word);
    // Whole division: 5 letters allow 1 edit, 6 allow 2.
    const std::size_t allowed = std::max<std::size_t>(1, lower.size() / 3);
    std::string       best;
    std::size_t       bestDistance = allowed + 1;
    for (const std::string& choice : choices) {
        const std::size_t distance = Distance(lower, host::Lowercase(choice));
        // Strictly less, so the earlier of two equally near choices stays.
        if (distance < bestDistance) {
            best         = choice;
            bestDistance = distance;
        }
    }
    return best;
}

std::string DidYouMean(const std::string& word, const std::vector<std::string>& choices) {
    const std::string nearest = Nearest(word, choices);
    return nearest.empty() ? std::string() : "; did you mean '" + nearest + "'?";
}

} // namespace trevo::host
