/*
 * Does the type-independent half of followHub: cuts the old connections and moves the pointer,
 * leaving new connections to the template.
 */
#include "App/Model/FollowHub.hpp"

namespace lirm {

bool switchHub(QPointer<AppServices>& current, AppServices* next, QObject* receiver, bool tools) {
    if (current == next) {
        return false;
    }
    if (current) {
        current->model().disconnect(receiver);
        if (tools) {
            current->toolCenter().disconnect(receiver);
        }
    }
    current = next;
    return true;
}

} // namespace lirm
