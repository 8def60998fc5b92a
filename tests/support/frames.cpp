/*
 * Cuts the bytes a panel received into frames and checks them, in both cases by the size that the
 * four-character head gives. take_frames works on a buffer the caller keeps between calls, while
 * frame_checker goes byte by byte and keeps only the frame under way and its two counts.
 */
#include "frames.h"

#include "devside.h"

namespace {

bool payload_char(bool display, char c)
{
    return display ? (c == ' ' || c == '-' || (c >= '0' && c <= '9'))
                   : (c == ' ' || c == '0' || c == '1');
}

}  // namespace

std::size_t frame_size(const std::string& head)
{
    // Text shorter than four characters compares unequal, so it gives 0 just as an unknown head
    // does.
    if (head.compare(0, 4, "{7SG") == 0) return DISPLAY_FRAME_SIZE;
    if (head.compare(0, 4, "{LED") == 0) return LAMP_FRAME_SIZE;
    return 0;
}

bool frame_is_valid(const std::string& frame)
{
    const std::size_t size = frame_size(frame);
    if (size == 0 || frame.size() != size || frame[size - 1] != '}') return false;
    const bool display = size == DISPLAY_FRAME_SIZE;
    for (std::size_t i = 4; i < size - 1; ++i)
        if (!payload_char(display, frame[i])) return false;
    return true;
}

std::vector<std::string> take_frames(std::string* pending)
{
    std::vector<std::string> frames;
    for (;;) {
        const std::size_t start = pending->find('{');
        if (start == std::string::npos) {
            pending->clear();
            break;
        }
        pending->erase(0, start);
        if (pending->size() < 4) break;
        const std::size_t size = pending->compare(0, 4, "{7SP") == 0
                                     ? static_cast<std::size_t>(POINTS_DISPLAY_FRAME_SIZE)
                                     : frame_size(*pending);
        if (size == 0) {
            // Only the brace goes, as a real head may start right behind it: "{{LED" becomes
            // "{LED".
            pending->erase(0, 1);
            continue;
        }
        if (pending->size() < size) break;
        // Cut by length alone; payload and closing brace are left for frame_is_valid to judge.
        frames.push_back(pending->substr(0, size));
        pending->erase(0, size);
    }
    return frames;
}

std::string blank_display()
{
    // The 5 are the head's four characters and the closing brace.
    return "{7SG" + std::string(DISPLAY_FRAME_SIZE - 5, ' ') + "}";
}

std::string blank_lamps()
{
    return "{LED" + std::string(LAMP_FRAME_SIZE - 5, ' ') + "}";
}

void frame_checker::feed(const char* bytes, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) take(bytes[i]);
}

void frame_checker::take(char c)
{
    frame_ += c;
    if (frame_.size() < 4) {
        // Each stray byte between frames is a fault of its own: "xy{" counts two.
        if (frame_[0] != '{') fault();
        return;
    }
    const std::size_t size = frame_size(frame_);
    if (size == 0) return fault();
    // At exactly four, c is still the head's last character, not payload.
    if (frame_.size() > 4 && frame_.size() < size) {
        if (!payload_char(size == DISPLAY_FRAME_SIZE, c)) fault();
    } else if (frame_.size() == size) {
        if (c != '}') return fault();
        ++frames_;
        frame_.clear();
    }
}

void frame_checker::fault()
{
    ++faults_;
    frame_.clear();
}
