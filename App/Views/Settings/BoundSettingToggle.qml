import Lirm
import QtQuick

// A SettingToggle that always shows `value` and reports a click as `flipped(on)`; the
// owner of the value decides what follows (a stored setting written, or a question).
SettingToggle {
    id: root
    property bool value: false
    signal flipped(bool on)

    isOn: value
    onIsOnChanged: {
        if (isOn !== value) {
            const wanted = isOn;
            isOn = Qt.binding(() => root.value);
            root.flipped(wanted);
        }
    }
}
