/*
 * Control ids and group-start marks are kept as dynamic Qt properties on the widgets. Any widget
 * can carry them, and one that never had them set reads as 0 or false. findControl searches every
 * descendant of the dialog, not only its direct children. groupMembersAfter takes the parent's
 * non-window widget children in child order, finds the marked bounds around the control, and lists
 * the members after it and then those before it.
 */
#include "Platform/Ui/Controls.h"

#include <QVariant>
#include <QWidget>
#include <algorithm>

namespace platform::ui {

namespace {
constexpr const char* kIdProperty = "controlId";
constexpr const char* kGroupProperty = "groupStart";

std::vector<QWidget*> siblingControls(const QWidget* control) {
    std::vector<QWidget*> out;
    const QObject* parent = control->parent();
    if (!parent)
        return out;
    // Top-level windows parented to the same widget are not part of its dialog groups.
    for (QObject* child : parent->children())
        if (auto* w = qobject_cast<QWidget*>(child); w && !w->isWindow())
            out.push_back(w);
    return out;
}

bool isGroupStart(const QWidget* w) { return w->property(kGroupProperty).toBool(); }
}  // namespace

void setControlId(QWidget* control, int id) { control->setProperty(kIdProperty, id); }

int controlId(const QWidget* control) { return control ? control->property(kIdProperty).toInt() : 0; }

QWidget* findControl(const QWidget* dialog, int id) {
    // Id 0 is refused because every control without an id reads as 0 and would match.
    if (!dialog || id == 0)
        return nullptr;
    for (QWidget* w : dialog->findChildren<QWidget*>())
        if (controlId(w) == id)
            return w;
    return nullptr;
}

void setGroupStart(QWidget* control, bool start) { control->setProperty(kGroupProperty, start); }

std::vector<QWidget*> groupMembersAfter(QWidget* control) {
    std::vector<QWidget*> out;
    if (!control)
        return out;
    const std::vector<QWidget*> siblings = siblingControls(control);
    auto self = std::find(siblings.begin(), siblings.end(), control);
    if (self == siblings.end())
        return out;
    // The group: back to its start mark, forward to the next one.
    auto first = self;
    // Take siblings A(start), B, C, D(start) and the control B. first stops at A and last at D, so
    // the result is [C, A]. With no mark, the group runs from the first sibling to the end.
    while (first != siblings.begin() && !isGroupStart(*first))
        --first;
    auto last = self + 1;
    while (last != siblings.end() && !isGroupStart(*last))
        ++last;
    for (auto it = self + 1; it != last; ++it)
        out.push_back(*it);
    for (auto it = first; it != self; ++it)
        out.push_back(*it);
    return out;
}

Qt::CursorShape cursorShape(CursorKind kind) {
    switch (kind) {
    case CursorKind::Hand: return Qt::PointingHandCursor;
    case CursorKind::SizeNWSE: return Qt::SizeFDiagCursor;
    case CursorKind::SizeNESW: return Qt::SizeBDiagCursor;
    case CursorKind::SizeWE: return Qt::SizeHorCursor;
    case CursorKind::SizeNS: return Qt::SizeVerCursor;
    case CursorKind::Arrow: break;
    }
    return Qt::ArrowCursor;
}

QString plainToolTipText(const QString& text) {
    if (text.isEmpty())
        return text;
    // The text is escaped and wrapped in a paragraph, so Qt treats it as rich text whose content
    // shows literally, with pre-wrap keeping its blanks and line breaks. Empty text stays empty,
    // so no tooltip is shown.
    return QStringLiteral("<p style='white-space:pre-wrap'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

void setPlainToolTip(QWidget* widget, const QString& text) { widget->setToolTip(plainToolTipText(text)); }

}  // namespace platform::ui
