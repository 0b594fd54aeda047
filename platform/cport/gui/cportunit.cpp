/*
 * Prepares the process for the component pack and teaches the form loader to build TComLed
 * controls from text. InitUnit runs its steps in a fixed order: the catalogues come before the
 * error texts, which are looked up only once and would otherwise stay untranslated. The
 * registration passes two callbacks, one that creates the control and one that sets a property
 * from a key and a value, using the two parsers.
 */
#include "platform/cport/gui/cportunit.h"

#include "platform/cport/comerror.h"
#include "platform/cport/gui/comled.h"
#include "platform/os/catalog.h"
#include "platform/vcl/gui/forms.h"

namespace cport {

namespace {

// Matches the exact spelling, letter case included: "lsTx" is found, "lstx" is not. S is left
// untouched when false is returned.
bool ParseLedSignal(std::string_view V, TLedSignal& S) {
    static constexpr std::pair<std::string_view, TLedSignal> kSignals[] = {
        {"lsNone", TLedSignal::lsNone}, {"lsCTS", TLedSignal::lsCTS},
        {"lsDSR", TLedSignal::lsDSR},   {"lsRLSD", TLedSignal::lsRLSD},
        {"lsRing", TLedSignal::lsRing}, {"lsTx", TLedSignal::lsTx},
        {"lsRx", TLedSignal::lsRx}};
    for (const auto& [name, value] : kSignals)
        if (name == V) {
            S = value;
            return true;
        }
    return false;
}

bool ParseLedKind(std::string_view V, TLedKind& K) {
    static constexpr std::pair<std::string_view, TLedKind> kKinds[] = {
        {"lkRedLight", TLedKind::lkRedLight},
        {"lkGreenLight", TLedKind::lkGreenLight},
        {"lkBlueLight", TLedKind::lkBlueLight},
        {"lkYellowLight", TLedKind::lkYellowLight},
        {"lkPurpleLight", TLedKind::lkPurpleLight}};
    for (const auto& [name, value] : kKinds)
        if (name == V) {
            K = value;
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
                                   // The cast relies on the factory above, which makes nothing but
                                   // TComLed.
                                   auto& led = static_cast<TComLed&>(C);
                                   if (Key == "LedSignal") {
                                       // Left uninitialised; it is read only after the parser has
                                       // returned true and so has set it.
                                       TLedSignal s;
                                       if (!ParseLedSignal(Value, s))
                                           return false;
                                       led.SetLedSignal(s);
                                       return true;
                                   }
                                   if (Key == "Kind") {
                                       TLedKind k;
                                       if (!ParseLedKind(Value, k))
                                           return false;
                                       led.SetKind(k);
                                       return true;
                                   }
                                   // False reports an unknown key, just as it does an unknown
                                   // value.
                                   return false;
                               }});
}

} // namespace cport
