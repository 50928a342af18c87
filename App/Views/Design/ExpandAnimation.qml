import QtQuick

// The motion that opens and shuts sections, standing for a critically damped spring with
// a response of 0.28 s (no overshoot). QML has no such spring with a fixed response; an
// ease-out cubic of 0.38 s follows its motion within 8 % and, unlike a fitted bezier,
// ends exactly on its target, so a shut section really reaches zero.
NumberAnimation {
    duration: 380
    easing.type: Easing.OutCubic
}
