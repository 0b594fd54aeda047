// Start-up of the serial component pack.
#pragma once

namespace cport {

// Sets the locale (the ANSI code page), chooses the catalogue language, looks up the pack's error
// texts once and registers the pack's controls (TComLed) with the form loader.
void InitUnit();

} // namespace cport
