#pragma once

// A list threaded through its entries, each with `previous` and `next`
// pointers of its own: linking and unlinking allocate nothing, so that a
// run that must end at once, out of memory, can still walk it.

namespace vostrel {

template <typename Entry>
class intrusive_list {
public:
    Entry* first() const { return head_; }

    void link(Entry& entry) {
        entry.previous = nullptr;
        entry.next = head_;
        if (head_ != nullptr) {
            head_->previous = &entry;
        }
        head_ = &entry;
    }

    // Does nothing to an entry that is not in the list.
    void unlink(Entry& entry) {
        if (entry.previous != nullptr) {
            entry.previous->next = entry.next;
        } else if (head_ == &entry) {
            head_ = entry.next;
        } else {
            return;
        }
        if (entry.next != nullptr) {
            entry.next->previous = entry.previous;
        }
        entry.previous = entry.next = nullptr;
    }

private:
    Entry* head_ = nullptr;
};

}  // namespace vostrel
