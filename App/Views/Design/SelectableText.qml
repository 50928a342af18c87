import Lirm
import QtQuick

// Read-only text the user can select and copy, in the palette's colours. It wraps at the
// width it is given.
TextEdit {
    readOnly: true
    selectByMouse: true
    textFormat: TextEdit.PlainText
    wrapMode: TextEdit.Wrap
    color: Palette.text
    selectionColor: Palette.faded(Palette.accent, 0.3)
    selectedTextColor: Palette.text
    font: Typo.body
}
