// Names that are near one another: what "did you mean" is made of.
#include <algorithm>
#include <string>
#include <vector>

#include "check.h"

namespace {

// Edit distance of a and b, or limit + 1 once it is sure to be above `limit`.
size_t distance(const std::string& a, const std::string& b, size_t limit)
{
    const size_t gap = a.size() > b.size() ? a.size() - b.size() : b.size() - a.size();
    if (gap > limit) return limit + 1;
    std::vector<size_t> row(b.size() + 1), next(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        next[0] = i;
        size_t best = next[0];
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t change = row[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            next[j] = std::min({change, row[j] + 1, next[j - 1] + 1});
            best = std::min(best, next[j]);
        }
        if (best > limit) return limit + 1;
        row.swap(next);
    }
    return row[b.size()];
}

}  // namespace

size_t typo_limit(const std::string& name)
{
    // One letter in a short name, a few in a long one: nearer than that is a
    // typo, further is another name.
    return std::max<size_t>(1, std::min<size_t>(4, name.size() / 6));
}

std::string closest_name(const std::string& name, const std::vector<std::string>& known,
                         size_t limit)
{
    std::string best;
    size_t best_distance = limit + 1;
    for (const std::string& candidate : known) {
        if (best_distance == 0) break;
        const size_t d = distance(name, candidate, best_distance - 1);
        if (d < best_distance) {
            best_distance = d;
            best = candidate;
        }
    }
    return best;
}
