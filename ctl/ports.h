// tolvanectl's commands on the device map: ports, link and unlink. They open no port.
#pragma once

#include "ctl/options.h"

namespace ctl {

// ports (All: ports --all): the COM names and what they lead to, then the serial devices
// no name leads to, COM names in the order of their numbers; AsJson: one object a port.
void PrintPorts(bool All, bool AsJson);
// link COMn TARGET [--force]; unlink COMn. Throw CommandFailed.
void Link(const Options& O);
void Unlink(const Options& O);

} // namespace ctl
