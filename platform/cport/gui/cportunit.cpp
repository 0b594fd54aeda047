/*
 * Prepares the serial component pack for use and lets form layouts create its LED control.
 * InitUnit sets up locale and translations before the error texts are looked up, as those depend
 * on both. It then registers two functions under the name "TComLed": one creates the control, the
 * other sets a property from a key and a value, both text. The second finds enumeration values
 * through the name tables here.
 */
#include "platform/cport/gui/cportunit.h"

#include <cstddef>
#include <string_view>
#include <utility>

#include "platform/cport/comerror.h"
#include "platform/cport/gui/comled.h"
#include "platform/os/locale/catalog.h"
#include "platform/vcl/gui/forms.h"

namespace cport {

namespace {

template <class E> using TNamed = std::pair<std::string_view, E>;

// A signal missing here cannot be set from a layout, even if the enumeration has it.
constexpr TNamed<TLedSignal> kSignals[] = {
    {"lsNone", TLedSignal::lsNone}, {"lsCTS", TLedSignal::lsCTS},   {"lsDSR", TLedSignal::lsDSR},
    {"lsRLSD", TLedSignal::lsRLSD}, {"lsRing", TLedSignal::lsRing}, {"lsTx", TLedSignal::lsTx},
    {"lsRx", TLedSignal::lsRx}};

constexpr TNamed<TLedKind> kKinds[] = {{"lkRedLight", TLedKind::lkRedLight},
                                       {"lkGreenLight", TLedKind::lkGreenLight},
                                       {"lkBlueLight", TLedKind::lkBlueLight},
                                       {"lkYellowLight", TLedKind::lkYellowLight},
                                       {"lkPurpleLight", TLedKind::lkPurpleLight}};

// The value named Name in Table; layout values match in letter case too.
template <class E, std::size_t N>
bool Parse(const TNamed<E> (&Table)[N], std::string_view Name, E& Out) {
    for (const auto& [name, value] : Table)
        if (name == Name) {
            Out = value;
            return true;
        }
    return false;
}

} // namespace

void InitUnit() {
    os::InitLocale();
    os::InitTranslations();
    InitComErrorTexts();
    vcl::RegisterControlClass("TComLed",
                              {[](const vcl::TParent& Parent) -> std::unique_ptr<vcl::TControl> {
                                   return std::make_unique<TComLed>(Parent);
                               },
                               [](vcl::TControl& C, std::string_view Key, std::string_view Value) {
                                   // The cast is unchecked: it relies on this function being
                                   // called only with controls made by the creating function
                                   // above.
                                   auto& led = static_cast<TComLed&>(C);
                                   if (Key == "LedSignal") {
                                       TLedSignal s;
                                       // Parse leaves s unset when the name is not found, so the
                                       // function has to return before using it.
                                       if (!Parse(kSignals, Value, s))
                                           return false;
                                       led.SetLedSignal(s);
                                       return true;
                                   }
                                   if (Key == "Kind") {
                                       TLedKind k;
                                       if (!Parse(kKinds, Value, k))
                                           return false;
                                       led.SetKind(k);
                                       return true;
                                   }
                                   // An unknown property gives the same false as an unknown value.
                                   return false;
                               }});
}

} // namespace cport
