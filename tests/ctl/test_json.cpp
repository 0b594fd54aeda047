// tolvanectl --json: every command that has it writes one JSON object a line, read here by
// Python's own json module, with the fields the manual page gives.
#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/pty.h"

namespace fs = std::filesystem;
using ctltest::Process;
using ctltest::Result;
using ctltest::RunToEnd;

namespace {

const std::string kCtl = TOLVANECTL;
const std::string kPython = "/usr/bin/python3";

// Each line of the file as Python reads it: its keys in order, then "event=" and the event
// for the listen objects, and every string value as Python's ascii() shows it, one line per object; "not an object"
// for a line that is no JSON object.
const char* kReader = R"(
import json, sys
for line in open(sys.argv[1], encoding="utf-8"):
    o = json.loads(line)
    if not isinstance(o, dict):
        print("not an object")
        continue
    fields = []
    for k, v in o.items():
        if k == "time":
            v = "T"
        fields.append(k + "=" + (json.dumps(v) if not isinstance(v, str) else ascii(v)))
    print(" ".join(fields))
)";

std::string ReadByPython(const fs::path& Dir, const std::string& Out) {
    const fs::path file = Dir / "out.json";
    std::ofstream(file, std::ios::binary) << Out;
    const Result r = RunToEnd(kPython, {"-c", kReader, file.string()});
    EXPECT_EQ(r.Status, 0) << r.Err << Out;
    return r.Out;
}

TEST(CtlJson, EachCommandWritesObjectsPythonReads) {
    support::TempPrefix prefix;
    support::PtyCard card(prefix);
    const std::string dev = fs::canonical(card.SlavePath()).string();
    ASSERT_EQ(RunToEnd(kCtl, {"-w0", "mask", "0x05"}).Status, 0);
    card.ReadAvailable();
    struct Case {
        std::vector<std::string> Args;
        std::string Lines; // a part of what Python read
    };
    const Case cases[] = {
        {{"state", "--json"},
         "port='COM3' mask=5 unknown=false relays=[{\"relay\": 1, \"on\": true, \"name\": null, "
         "\"input\": null, \"status\": \"remembered\"}, {\"relay\": 2, \"on\": false, \"name\": "
         "null, \"input\": null, \"status\": \"remembered\"}, {\"relay\": 3, \"on\": true, "
         "\"name\": null, \"input\": null, \"status\": \"remembered\"}, {\"relay\": 4, \"on\": "
         "false, \"name\": null, \"input\": null, \"status\": \"remembered\"}]\n"},
        {{"ports", "--json"}, "name='COM3' device='" + dev + "'\n"},
        {{"ports", "--all", "--json"},
         "name='COM3' device='" + dev + "' maker=null product=null serial=null\n"},
        {{"settings", "--json", "-b", "19200"},
         "Port='Com3' BaudRate='19200' StopBits='1' DataBits='8' Parity='None' "
         "FlowControl='None'\n"},
    };
    for (const Case& c : cases) {
        const Result r = RunToEnd(kCtl, c.Args);
        EXPECT_EQ(r.Status, 0) << c.Args[0] << r.Err;
        const std::string read = ReadByPython(prefix.Root(), r.Out);
        EXPECT_NE(read.find(c.Lines), std::string::npos) << c.Args[0] << ":\n" << read;
        EXPECT_EQ(read.find("not an object"), std::string::npos) << read;
    }
    // listen: each arrival as text (what is no UTF-8 replaced) and exactly as hex; the
    // device going is an event.
    Process p(kCtl, {"listen", "--json", "--reconnect"});
    ASSERT_TRUE(p.ReadUntil([&](const std::string&) {
        return card.SlaveHeldOpen() && card.SlaveSpeed() == 9600;
    }));
    card.Write(std::string("h\xC3\xA9\xFF\x00\n", 6));
    ASSERT_TRUE(p.ReadUntil([](const std::string& O) { return O.find("\n") != std::string::npos; }));
    card.CloseMaster();
    ASSERT_TRUE(p.ReadUntil([](const std::string& O) {
        return O.find("\"event\":\"lost\"") != std::string::npos;
    })) << p.Out();
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(), 143) << p.Err();
    const std::string read = ReadByPython(prefix.Root(), p.Out());
    EXPECT_EQ(read.substr(0, read.find('\n') + 1),
              "time='T' port='Com3' event='data' text='h\\xe9\\ufffd\\x00\\n' hex='68c3a9ff000a'\n")
        << read;
    EXPECT_NE(read.find("port='Com3' event='lost' error='"), std::string::npos) << read;
}

} // namespace
