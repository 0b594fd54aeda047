// The receive log as a screen reader reads it on Windows: the queries of a read-only
// multi-line edit control, answered from the core as the log shows it. The announcements of
// appends and selection changes are made where those happen, in logview_win32.cpp.
#include "platform/vcl/gui/log/logview_win32.h"

#include <algorithm>
#include <climits>
#include <optional>
#include <string>

namespace vcl {

// WM_GETTEXTLENGTH and WM_GETTEXT: the whole text, as an edit control gives its own.
LRESULT TLogWindow::TextQuery(UINT Message, WPARAM WParam, LPARAM LParam) const {
    if (Message == WM_GETTEXTLENGTH)
        return LRESULT(std::min<TLogCore::Pos>(Core().Length(), INT_MAX));
    if (WParam == 0 || !LParam)
        return 0;
    const auto count = std::min<TLogCore::Pos>(Core().Length(), TLogCore::Pos(WParam) - 1);
    const std::u16string text = Core().Slice(0, count);
    auto* const to = reinterpret_cast<wchar_t*>(LParam);
    std::copy(text.begin(), text.end(), to);
    to[count] = L'\0';
    return LRESULT(count);
}

// What a screen reader (or any client) asks a multi-line edit, answered from the core as the
// log shows it: the selection, visual lines and where characters are.
LRESULT TLogWindow::EditQuery(UINT Message, WPARAM WParam, LPARAM LParam) {
    using Pos = TLogCore::Pos;
    EnsureWrapped();
    const TLogCore& core = Core();
    const auto clamp = [](Pos Value) { return LRESULT(std::min<Pos>(Value, INT_MAX)); };
    // -1 for a character or a line means the caret's.
    const auto charIndex = [&](WPARAM Index) {
        return int(Index) == -1 ? core.Cursor() : std::clamp<Pos>(Pos(Index), 0, core.Length());
    };
    switch (Message) {
    case EM_GETSEL: {
        const Pos begin = core.SelectionBegin();
        const Pos end = core.SelectionEnd();
        if (WParam)
            *reinterpret_cast<DWORD*>(WParam) = DWORD(clamp(begin));
        if (LParam)
            *reinterpret_cast<DWORD*>(LParam) = DWORD(clamp(end));
        return end > 0xFFFF ? -1 : MAKELRESULT(begin, end);
    }
    case EM_SETSEL: {
        const int from = int(WParam);
        const int to = int(LParam);
        if (from == -1)
            view_.Core().Select(core.Cursor(), core.Cursor());
        else
            view_.Core().Select(from, to == -1 ? core.Length() : to);
        Selected();
        return 0;
    }
    case EM_LINEFROMCHAR:
        return clamp(core.LineOf(charIndex(WParam)));
    case EM_LINEINDEX: {
        const Pos line = int(WParam) == -1 ? core.LineOf(core.Cursor()) : Pos(WParam);
        return line < core.LineCount() ? clamp(core.LineBegin(line)) : -1;
    }
    case EM_LINELENGTH: {
        const Pos line = core.LineOf(charIndex(WParam));
        return clamp(core.LineEnd(line) - core.LineBegin(line));
    }
    case EM_GETLINE: {
        // The buffer's first WORD holds its size in characters; no terminator is added.
        auto* const buffer = reinterpret_cast<wchar_t*>(LParam);
        if (!buffer || Pos(WParam) >= core.LineCount())
            return 0;
        const Pos line = Pos(WParam);
        const Pos room = *reinterpret_cast<const WORD*>(buffer);
        const Pos count = std::min(core.LineEnd(line) - core.LineBegin(line), room);
        const std::u16string text = core.Slice(core.LineBegin(line), core.LineBegin(line) + count);
        std::copy(text.begin(), text.end(), buffer);
        return clamp(count);
    }
    case EM_GETFIRSTVISIBLELINE:
        return TopLine();
    case EM_POSFROMCHAR: {
        const std::optional<TLogViewport::TBox> box = view_.CharacterBox(Pos(WParam));
        if (!box)
            return -1;
        return MAKELRESULT(WORD(short(box->Left)), WORD(short(box->Top)));
    }
    case EM_CHARFROMPOS: {
        const POINT point = {static_cast<short>(LOWORD(LParam)),
                             static_cast<short>(HIWORD(LParam))};
        const Pos hit = view_.HitTest(point.x, point.y);
        return MAKELRESULT(WORD(std::min<Pos>(hit, 0xFFFF)),
                           WORD(std::min<Pos>(core.LineOf(hit), 0xFFFF)));
    }
    default:
        return 0;
    }
}

} // namespace vcl
