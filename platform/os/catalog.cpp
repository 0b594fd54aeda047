// Placeholder until the catalogue reader lands: every text is its own translation.
#include "platform/os/catalog.h"

namespace os {
std::string ChooseLanguage() { return {}; }
std::string LocaleDir() { return {}; }
void InitTranslations(const std::string&) {}
std::string Translate(std::string_view, std::string_view MsgId) { return std::string(MsgId); }
std::string LoadResString(std::string_view MsgId) { return std::string(MsgId); }
} // namespace os
