/*
 * Checks how an EComPort builds its message from a code's built-in English text and a system error
 * number. The constructor's result must agree with the static BuildMessage, which appends "(win
 * error code: N)" for any number here but -1. -1 stands for no number and is what an error made
 * from a code alone reports. The last test goes through the table of texts, which must stay in
 * English when no catalogue is loaded.
 */
#include <gtest/gtest.h>

#include "platform/cport/comerror.h"

namespace {

using cport::EComPort;
using cport::TComErrorCode;

TEST(EComPort, RefusalCarriesTheNumberSuffix) {
    const EComPort e(TComErrorCode::OpenFailed, 2);
    EXPECT_STREQ(e.what(), "Unable to open com port (win error code: 2)");
    EXPECT_EQ(e.Message(), e.what());
    EXPECT_EQ(e.Code(), TComErrorCode::OpenFailed);
    EXPECT_EQ(e.WinCode(), 2);
}

TEST(EComPort, PackFailureHasTheTextAlone) {
    const EComPort e(TComErrorCode::LoadFailed);
    EXPECT_STREQ(e.what(), "Failed to load settings");
    EXPECT_EQ(e.WinCode(), -1);
}

TEST(EComPort, ZeroAndLargeNumbersArePrintedInFull) {
    EXPECT_EQ(EComPort::BuildMessage("X", 0), "X (win error code: 0)");
    // All 32 bits set must print as 4294967295 and not be taken for -1, so the number has to be
    // held in a type wider than 32 bits.
    EXPECT_EQ(EComPort(TComErrorCode::WriteFailed, 0xFFFFFFFFu).Message(),
              "WriteFile function failed (win error code: 4294967295)");
}

TEST(EComPort, TextIsNeverUsedAsAFormat) {
    // Percent signs in the text must come through untouched, with and without the suffix, since a
    // translated text may hold them.
    EXPECT_EQ(EComPort::BuildMessage("100% %d %s", 5), "100% %d %s (win error code: 5)");
    EXPECT_EQ(EComPort::BuildMessage("100% %d", -1), "100% %d");
}

TEST(ComErrorText, EveryCodeHasItsBuiltInText) {
    const std::pair<TComErrorCode, const char*> texts[] = {
        {TComErrorCode::OpenFailed, "Unable to open com port"},
        {TComErrorCode::SetupCommFailed, "SetupComm function failed"},
        {TComErrorCode::SetStateFailed, "SetCommState function failed"},
        {TComErrorCode::SetTimeoutsFailed, "SetCommTimeouts failed"},
        {TComErrorCode::ModemStatusFailed, "GetCommModemStatus function failed"},
        {TComErrorCode::PurgeFailed, "PurgeComm function failed"},
        {TComErrorCode::WriteFailed, "WriteFile function failed"},
        {TComErrorCode::ReadFailed, "ReadFile function failed"},
        {TComErrorCode::ClearErrorFailed, "ClearCommError function failed"},
        {TComErrorCode::RegistryError, "Registry error"},
        {TComErrorCode::StoreFailed, "Failed to store settings"},
        {TComErrorCode::LoadFailed, "Failed to load settings"},
    };
    cport::InitComErrorTexts(); // no catalogue loaded: the English texts stay
    for (const auto& [code, text] : texts) {
        EXPECT_STREQ(cport::ComErrorDefaultText(code), text);
        EXPECT_EQ(cport::ComErrorText(code), text);
    }
}

} // namespace
