#pragma once
// A view model's move to another hub, or to none: the old hub's model and tool
// center (when it follows that too) no longer reach the receiver, `current` names the new hub, and the
// receiver hears the given changes of the new hub's model (and of its tool
// center) through `react`, a member of its own or one of its signals. False, with
// nothing changed, when the receiver already has that hub; whatever follows a
// move (a reload, the receiver's own NOTIFY signal) is the receiver's.
//
// Main thread only.
#include "App/Model/AppModel.hpp"
#include "App/Model/AppServices.hpp"
#include "App/Tools/ToolCenter.hpp"

#include <QObject>
#include <QPointer>
#include <initializer_list>
#include <span>

namespace lirm {

// The old hub's model (and, with `tools`, its tool center) lets the receiver go, and
// `current` becomes `next`.
bool switchHub(QPointer<AppServices>& current, AppServices* next, QObject* receiver, bool tools);

template <class Receiver>
bool followHub(QPointer<AppServices>& current, AppServices* next, Receiver* receiver,
               void (Receiver::*react)(), std::span<void (AppModel::*const)()> modelChanges,
               std::span<void (ToolCenter::*const)()> toolChanges = {}) {
    if (!switchHub(current, next, receiver, !toolChanges.empty())) {
        return false;
    }
    if (current) {
        for (auto change : modelChanges) {
            QObject::connect(&current->model(), change, receiver, react);
        }
        for (auto change : toolChanges) {
            QObject::connect(&current->toolCenter(), change, receiver, react);
        }
    }
    return true;
}

// The same, the changes written in braces.
template <class Receiver>
bool followHub(QPointer<AppServices>& current, AppServices* next, Receiver* receiver,
               void (Receiver::*react)(), std::initializer_list<void (AppModel::*)()> modelChanges,
               std::initializer_list<void (ToolCenter::*)()> toolChanges = {}) {
    return followHub(current, next, receiver, react, std::span(modelChanges.begin(), modelChanges.size()),
                     std::span(toolChanges.begin(), toolChanges.size()));
}

} // namespace lirm
