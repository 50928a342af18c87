/*
 * Counts shared bytes against a fixed limit with atomic operations.
 */
#include "LirmIPC/LineBudget.hpp"

namespace lirm {

bool LineBudget::take(std::size_t bytes) {
    std::size_t used = used_.load();
    do {
        // Compared by subtraction, since used + bytes could wrap.
        if (bytes > limit_ - used) {
            return false;
        }
    } while (!used_.compare_exchange_weak(used, used + bytes));
    return true;
}

void LineBudget::giveBack(std::size_t bytes) {
    used_.fetch_sub(bytes);
}

} // namespace lirm
