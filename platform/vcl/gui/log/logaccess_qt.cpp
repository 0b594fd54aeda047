// The receive log on the accessibility bus: its text, lines, caret and selection served to a
// screen reader from the view's core (AT-SPI through Qt). The events for appends and
// selection changes are sent where those happen, in logview_qt.cpp.
#include "platform/vcl/gui/log/logview_qt.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <optional>

namespace vcl {

using namespace Qt::StringLiterals;

QRect TLogView::CharacterRect(qsizetype Position) {
    EnsureWrapped();
    const std::optional<TLogViewport::TBox> box = view_.CharacterBox(Position);
    if (!box)
        return {};
    return {viewport()->mapToGlobal(QPoint(box->Left, box->Top)), QSize(box->Width, box->Height)};
}

namespace {

// Qt 6.4's bridge to AT-SPI answers GetRangeExtents with the box of the characters up to and
// with the one at the range's end: a line's range then takes in the first character of the
// next line, and a reader's flat review sees each line two lines tall. The bridge's object
// is wrapped, and the log's ranges are answered here, from the characters of the range alone;
// everything else goes on to the bridge.
constexpr auto kBridgeConnection = "a11y"_L1;
constexpr auto kObjectTree = "/org/a11y/atspi/accessible"_L1;
constexpr unsigned kWindowCoordinates = 1; // ATSPI_COORD_TYPE_WINDOW; else the screen's

class TRangeExtents final : public QDBusVirtualObject {
public:
    explicit TRangeExtents(QDBusVirtualObject* Bridge)
        : QDBusVirtualObject(Bridge), bridge_(Bridge) {}

    QString introspect(const QString& Path) const override {
        return bridge_ ? bridge_->introspect(Path) : QString();
    }
    bool handleMessage(const QDBusMessage& Message, const QDBusConnection& Bus) override {
        if (Message.interface() == "org.a11y.atspi.Text"_L1 &&
            Message.member() == "GetRangeExtents"_L1 && Answer(Message, Bus))
            return true;
        return bridge_ && bridge_->handleMessage(Message, Bus);
    }

    // Wraps the bridge's object once it serves the bus: soon after a reader first asks the
    // log anything, outside of the bus's call (the bus's own locks are held in it).
    static void Want() {
        static bool scheduled = false;
        if (installed_ || scheduled)
            return;
        scheduled = true;
        QTimer::singleShot(0, qApp, [] {
            scheduled = false;
            installed_ = Install();
        });
    }

private:
    static bool Install() {
        QDBusConnection bus(kBridgeConnection);
        QObject* const served =
            bus.isConnected() ? bus.objectRegisteredAt(kObjectTree) : nullptr;
        auto* const bridge = qobject_cast<QDBusVirtualObject*>(served);
        if (!bridge)
            return false;
        if (dynamic_cast<TRangeExtents*>(served))
            return true;
        auto* const wrapper = new TRangeExtents(bridge);
        bus.unregisterObject(kObjectTree);
        if (bus.registerVirtualObject(kObjectTree, wrapper, QDBusConnection::SubPath))
            return true;
        delete wrapper;
        bus.registerVirtualObject(kObjectTree, bridge, QDBusConnection::SubPath);
        return false;
    }
    static bool Answer(const QDBusMessage& Message, const QDBusConnection& Bus);

    static inline bool installed_ = false;
    QPointer<QDBusVirtualObject> bridge_;
};

} // namespace

// The log as a screen reader sees it: read-only multi-line text, served from the view's core.
// Offsets are UTF-16 code units, as the core counts them; a log beyond INT_MAX units shows
// its first INT_MAX.
class TLogAccessible final : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit TLogAccessible(TLogView* View) : QAccessibleWidget(View, QAccessible::EditableText) {}

    // The box of the characters from Begin up to End, on the screen or in the window.
    QRect RangeRect(int Begin, int End, bool InWindow) const {
        QRect box;
        for (int i = Begin; i < End; ++i)
            box |= View()->CharacterRect(i);
        if (InWindow && !box.isNull())
            box.translate(-View()->window()->mapToGlobal(QPoint(0, 0)));
        return box;
    }

    void* interface_cast(QAccessible::InterfaceType Type) override {
        if (Type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(Type);
    }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.readOnly = true;
        state.multiLine = true;
        state.selectableText = true;
        state.editable = false;
        return state;
    }

    // ---- Text ----

    int characterCount() const override {
        TRangeExtents::Want();
        return Clamp(Core().Length());
    }
    QString text(int StartOffset, int EndOffset) const override {
        const qsizetype length = Core().Length();
        const qsizetype begin = std::clamp<qsizetype>(StartOffset, 0, length);
        const qsizetype end =
            EndOffset < 0 ? length : std::clamp<qsizetype>(EndOffset, begin, length);
        return View()->Slice(begin, end);
    }
    using QAccessibleWidget::text;

    QString textAtOffset(int Offset, QAccessible::TextBoundaryType Boundary, int* StartOffset,
                         int* EndOffset) const override {
        return Unit(At(Offset), Boundary, StartOffset, EndOffset);
    }
    QString textBeforeOffset(int Offset, QAccessible::TextBoundaryType Boundary, int* StartOffset,
                             int* EndOffset) const override {
        const TLogCore::TRange unit = Range(At(Offset), Boundary);
        if (unit.Begin == 0 || Boundary == QAccessible::NoBoundary)
            return Empty(0, StartOffset, EndOffset);
        return Unit(unit.Begin - 1, Boundary, StartOffset, EndOffset);
    }
    QString textAfterOffset(int Offset, QAccessible::TextBoundaryType Boundary, int* StartOffset,
                            int* EndOffset) const override {
        const TLogCore::TRange unit = Range(At(Offset), Boundary);
        if (unit.End >= Core().Length() || Boundary == QAccessible::NoBoundary)
            return Empty(Core().Length(), StartOffset, EndOffset);
        return Unit(unit.End, Boundary, StartOffset, EndOffset);
    }
    QString attributes(int Offset, int* StartOffset, int* EndOffset) const override {
        (void)Offset;
        *StartOffset = 0;
        *EndOffset = characterCount();
        return {};
    }

    // ---- Where the text is ----

    QRect characterRect(int Offset) const override { return View()->CharacterRect(Offset); }
    int offsetAtPoint(const QPoint& Point) const override {
        TLogView* const view = View();
        const QPoint local = view->viewport()->mapFromGlobal(Point);
        if (!view->viewport()->rect().contains(local))
            return -1;
        return Clamp(view->HitTest(local));
    }
    void scrollToSubstring(int StartIndex, int EndIndex) override {
        (void)EndIndex;
        TLogView* const view = View();
        view->EnsureWrapped();
        const int line = int(std::min<qsizetype>(view->Core().LineOf(StartIndex), INT_MAX));
        TLogViewport& port = view->view_;
        if (line < port.TopLine() || line >= port.TopLine() + port.VisibleLines())
            port.ScrollTo(line - port.VisibleLines() / 2);
        view->SyncBar();
        view->viewport()->update();
    }

    // ---- Caret and selection: the log's own ----

    int cursorPosition() const override { return Clamp(Core().Cursor()); }
    void setCursorPosition(int Position) override { Select(Position, Position); }
    int selectionCount() const override { return Core().HasSelection() ? 1 : 0; }
    void selection(int SelectionIndex, int* StartOffset, int* EndOffset) const override {
        if (SelectionIndex != 0 || !Core().HasSelection()) {
            *StartOffset = *EndOffset = 0;
            return;
        }
        *StartOffset = Clamp(Core().SelectionBegin());
        *EndOffset = Clamp(Core().SelectionEnd());
    }
    void addSelection(int StartOffset, int EndOffset) override { Select(StartOffset, EndOffset); }
    void setSelection(int SelectionIndex, int StartOffset, int EndOffset) override {
        if (SelectionIndex == 0)
            Select(StartOffset, EndOffset);
    }
    void removeSelection(int SelectionIndex) override {
        if (SelectionIndex == 0)
            Select(Core().Cursor(), Core().Cursor());
    }

private:
    TLogView* View() const { return static_cast<TLogView*>(widget()); }
    const TLogCore& Core() const { return View()->Core(); }
    static int Clamp(qsizetype Position) { return int(std::min<qsizetype>(Position, INT_MAX)); }

    // An offset as the bus gives it: -2 is the caret.
    qsizetype At(int Offset) const {
        return Offset == -2 ? Core().Cursor() : std::clamp<qsizetype>(Offset, 0, Core().Length());
    }

    TLogCore::TRange Range(qsizetype Position, QAccessible::TextBoundaryType Boundary) const {
        using TUnit = TLogCore::TUnit;
        TUnit unit = TUnit::All;
        switch (Boundary) {
        case QAccessible::CharBoundary:
            unit = TUnit::Character;
            break;
        case QAccessible::WordBoundary:
            unit = TUnit::Word;
            break;
        case QAccessible::LineBoundary:
            unit = TUnit::Line;
            View()->EnsureWrapped(); // visual lines as shown now
            break;
        case QAccessible::SentenceBoundary: // a line of the card is its sentence
        case QAccessible::ParagraphBoundary:
            unit = TUnit::Paragraph;
            break;
        case QAccessible::NoBoundary:
            unit = TUnit::All;
            break;
        }
        return Core().UnitAt(Position, unit, TLogView::IsWordChar);
    }

    QString Unit(qsizetype Position, QAccessible::TextBoundaryType Boundary, int* StartOffset,
                 int* EndOffset) const {
        const TLogCore::TRange range = Range(Position, Boundary);
        *StartOffset = Clamp(range.Begin);
        *EndOffset = Clamp(range.End);
        return View()->Slice(*StartOffset, *EndOffset);
    }
    static QString Empty(qsizetype Position, int* StartOffset, int* EndOffset) {
        *StartOffset = *EndOffset = Clamp(Position);
        return {};
    }

    void Select(int Anchor, int Cursor) {
        View()->view_.Core().Select(Anchor, Cursor);
        View()->SelectionChanged();
    }
};

bool TRangeExtents::Answer(const QDBusMessage& Message, const QDBusConnection& Bus) {
    const QString path = Message.path();
    const QList<QVariant> args = Message.arguments();
    if (args.size() != 3)
        return false;
    bool numbered = false;
    const QAccessible::Id id = path.section(u'/', -1).toUInt(&numbered);
    QAccessibleInterface* const object = numbered ? QAccessible::accessibleInterface(id) : nullptr;
    auto* const log = dynamic_cast<TLogAccessible*>(object);
    if (!log || !log->isValid())
        return false;
    const int count = log->characterCount();
    const int begin = std::clamp(args[0].toInt(), 0, count);
    const int end = args[1].toInt() == -1 ? count : std::clamp(args[1].toInt(), begin, count);
    const QRect box = log->RangeRect(begin, end, args[2].toUInt() == kWindowCoordinates);
    return Bus.send(
        Message.createReply(QList<QVariant>{box.x(), box.y(), box.width(), box.height()}));
}

namespace {

QAccessibleInterface* LogAccessible(const QString& ClassName, QObject* Object) {
    if (ClassName == QLatin1StringView(TLogView::staticMetaObject.className()))
        if (auto* view = qobject_cast<TLogView*>(Object))
            return new TLogAccessible(view);
    return nullptr;
}

} // namespace

void TLogView::InstallAccessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(LogAccessible);
        return true;
    }();
    (void)installed;
}

} // namespace vcl
