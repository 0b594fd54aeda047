#include "platform/os/serial/net/telnet.h"

#include <algorithm>
#include <utility>

namespace os {

using namespace telnet;

TelnetCodec::TelnetCodec(std::initializer_list<std::uint8_t> Ours,
                         std::initializer_list<std::uint8_t> Theirs) {
    for (std::uint8_t o : Ours)
        oursAllowed_.set(o);
    for (std::uint8_t o : Theirs)
        theirsAllowed_.set(o);
}

void TelnetCodec::AskWill(std::uint8_t Option, std::vector<std::uint8_t>& Replies) {
    askedUs_.set(Option);
    Replies.insert(Replies.end(), {kIac, kWill, Option});
}

void TelnetCodec::AskDo(std::uint8_t Option, std::vector<std::uint8_t>& Replies) {
    askedHim_.set(Option);
    Replies.insert(Replies.end(), {kIac, kDo, Option});
}

void TelnetCodec::Escape(std::span<const std::uint8_t> Data, std::vector<std::uint8_t>& Out) {
    for (std::uint8_t b : Data) {
        Out.push_back(b);
        if (b == kIac)
            Out.push_back(kIac);
    }
}

void TelnetCodec::AppendSubnegotiation(std::uint8_t Option, std::span<const std::uint8_t> Body,
                                       std::vector<std::uint8_t>& Out) {
    Out.insert(Out.end(), {kIac, kSb, Option});
    Escape(Body, Out);
    Out.insert(Out.end(), {kIac, kSe});
}

void TelnetCodec::OnOption(std::uint8_t Verb, std::uint8_t Option,
                           std::vector<std::uint8_t>& Replies) {
    // Each side answers only a request that would change an option's state, and never a
    // reply to its own request (RFC 854), so no two ends loop.
    const auto reply = [&](std::uint8_t V) { Replies.insert(Replies.end(), {kIac, V, Option}); };
    switch (Verb) {
    case kDo:
        if (oursAllowed_[Option]) {
            if (!us_[Option] && !askedUs_[Option])
                reply(kWill);
            us_.set(Option);
        } else if (!askedUs_[Option]) {
            reply(kWont);
        }
        askedUs_.reset(Option);
        break;
    case kDont:
        if (us_[Option] && !askedUs_[Option])
            reply(kWont);
        us_.reset(Option);
        askedUs_.reset(Option);
        break;
    case kWill:
        if (theirsAllowed_[Option]) {
            if (!him_[Option] && !askedHim_[Option])
                reply(kDo);
            him_.set(Option);
        } else if (!askedHim_[Option]) {
            reply(kDont); // echo above all: the card's bytes must come back as sent
        }
        askedHim_.reset(Option);
        break;
    case kWont:
        if (him_[Option] && !askedHim_[Option])
            reply(kDont);
        him_.reset(Option);
        askedHim_.reset(Option);
        break;
    }
}

std::size_t TelnetCodec::TakeCutSubnegotiations() noexcept {
    return std::exchange(cut_, 0);
}

void TelnetCodec::SubByte(std::uint8_t B) {
    if (sub_.size() < kMaxSubnegotiation)
        sub_.push_back(B);
    if (++subLength_ < kSubnegotiationBound)
        return;
    state_ = State::Data;
    ++cut_;
}

void TelnetCodec::Feed(std::span<const std::uint8_t> In, Output& Out) {
    const std::uint8_t* data = In.data();
    const std::size_t size = In.size();
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint8_t b = data[i];
        switch (state_) {
        case State::Data:
            if (b == kIac) {
                state_ = State::Iac;
            } else {
                // The common case by far: take the run up to the next IAC in one go.
                const std::uint8_t* end = std::find(data + i, data + size, kIac);
                Out.Data.insert(Out.Data.end(), data + i, end);
                i = static_cast<std::size_t>(end - data) - 1;
            }
            break;
        case State::Iac:
            if (b == kIac) {
                Out.Data.push_back(kIac);
                state_ = State::Data;
            } else if (b >= kWill && b <= kDont) {
                verb_ = b;
                state_ = State::Option;
            } else if (b == kSb) {
                sub_.clear();
                subLength_ = 0;
                state_ = State::Sub;
            } else {
                state_ = State::Data; // NOP, GA, AYT and the like carry nothing for us
            }
            break;
        case State::Option:
            OnOption(verb_, b, Out.Replies);
            state_ = State::Data;
            break;
        case State::Sub:
            if (b == kIac)
                state_ = State::SubIac;
            else
                SubByte(b);
            break;
        case State::SubIac:
            if (b == kSe) {
                Out.Subnegotiations.push_back(sub_);
                state_ = State::Data;
                break;
            }
            // IAC IAC is a data byte of the subnegotiation. IAC with anything else has no
            // place there; servers drop just that pair and go on with the subnegotiation.
            state_ = State::Sub;
            if (b == kIac)
                SubByte(b);
            break;
        }
    }
}

} // namespace os
