// What dialogs know of their controls beyond Qt's widgets: control ids,
// dialog groups (radio buttons), cursors by kind, plain-text tooltips.
#pragma once

#include <QString>
#include <Qt>
#include <vector>

class QWidget;

namespace platform::ui {

// A control's id inside its dialog (0 when none was set).
void setControlId(QWidget* control, int id);
int controlId(const QWidget* control);
// The sibling with this control id, or nullptr.
QWidget* findControl(const QWidget* dialog, int id);

// A control marked as a group start begins a new dialog group; the group
// runs to the next such mark among its siblings in creation order.
void setGroupStart(QWidget* control, bool start);
// The other members of the control's group, starting after it and wrapping
// round, as a walk with the next group item would visit them.
std::vector<QWidget*> groupMembersAfter(QWidget* control);

enum class CursorKind { Arrow, Hand, SizeNWSE, SizeNESW, SizeWE, SizeNS };
Qt::CursorShape cursorShape(CursorKind kind);

// Tooltips show their text as it stands, never as markup.
void setPlainToolTip(QWidget* widget, const QString& text);
QString plainToolTipText(const QString& text);

}  // namespace platform::ui
