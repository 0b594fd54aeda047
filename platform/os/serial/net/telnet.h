// Telnet (RFC 854, 855, 856) as a pure codec: the bytes a server sends go in; data, the
// subnegotiations and the replies that option negotiation calls for come out. No socket, no
// clock: the network line feeds it what it receives and sends what it hands back, and tests
// feed it any stream split anywhere.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

namespace os {

namespace telnet {
inline constexpr std::uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251,
                              kSb = 250, kSe = 240;
inline constexpr std::uint8_t kOptBinary = 0, kOptSga = 3, kOptComPort = 44;
} // namespace telnet

class TelnetCodec {
public:
    // What one Feed produced, appended to the caller's buffers.
    struct Output {
        std::vector<std::uint8_t>& Data;    // data bytes, IAC IAC taken back to one
        std::vector<std::uint8_t>& Replies; // negotiation answers to send, in order
        // Each subnegotiation's body (its option first), escaping undone, in order.
        std::vector<std::vector<std::uint8_t>>& Subnegotiations;
    };

    // Ours: options this end enables on its side when the server asks (DO); Theirs: options
    // the server may enable on its side (WILL). Every other request is refused.
    TelnetCodec(std::initializer_list<std::uint8_t> Ours,
                std::initializer_list<std::uint8_t> Theirs);

    // Decodes In, which may end anywhere (inside a command, a subnegotiation, an IAC pair):
    // the rest is taken up by the next Feed.
    void Feed(std::span<const std::uint8_t> In, Output& Out);

    // Asks for an option: WILL (ours) or DO (theirs); the request goes to Replies. Its answer
    // clears Pending and sets Enabled when agreed.
    void AskWill(std::uint8_t Option, std::vector<std::uint8_t>& Replies);
    void AskDo(std::uint8_t Option, std::vector<std::uint8_t>& Replies);
    bool EnabledOurs(std::uint8_t Option) const noexcept { return us_[Option]; }
    bool EnabledTheirs(std::uint8_t Option) const noexcept { return him_[Option]; }
    bool PendingOurs(std::uint8_t Option) const noexcept { return askedUs_[Option]; }
    bool PendingTheirs(std::uint8_t Option) const noexcept { return askedHim_[Option]; }

    // Data as it goes on the wire: every 0xFF doubled.
    static void Escape(std::span<const std::uint8_t> Data, std::vector<std::uint8_t>& Out);
    // IAC SB Option Body IAC SE, the body escaped.
    static void AppendSubnegotiation(std::uint8_t Option, std::span<const std::uint8_t> Body,
                                     std::vector<std::uint8_t>& Out);

    // A subnegotiation body longer than this is cut to it: nothing the port takes needs more.
    static constexpr std::size_t kMaxSubnegotiation = 64;
    // A subnegotiation that runs on past this many bytes is a broken stream rather than an
    // option's data: it is ended there, and what follows is data again.
    static constexpr std::size_t kSubnegotiationBound = 4096;

    // How many subnegotiations were ended at the bound since the last call.
    std::size_t TakeCutSubnegotiations() noexcept;

private:
    enum class State { Data, Iac, Option, Sub, SubIac };

    void OnOption(std::uint8_t Verb, std::uint8_t Option, std::vector<std::uint8_t>& Replies);
    void SubByte(std::uint8_t B);

    std::bitset<256> oursAllowed_, theirsAllowed_;
    State state_ = State::Data;
    std::uint8_t verb_ = 0;
    std::vector<std::uint8_t> sub_;
    std::size_t subLength_ = 0; // bytes of the subnegotiation so far, also those cut
    std::size_t cut_ = 0;
    // Options in force on our side and on the server's, and those asked for and waiting for
    // an answer.
    std::bitset<256> us_, him_, askedUs_, askedHim_;
};

} // namespace os
