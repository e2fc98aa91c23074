// The open simulator's side of a feed: its generic protocol file, which
// makes it send the feed's properties as one line of text a datagram, and
// the option that starts it sending.
#pragma once

#include <string>

#include "common/result.h"
#include "feed_file.h"
#include "receiver.h"

namespace feed {

// The protocol file (XML) for the feed: one chunk a field, in order, each
// a number with six decimals, separated by commas, a newline at the end.
std::string flightgear_protocol(const Feed& feed);

// "--generic=socket,out,RATE,HOST,PORT,udp,NAME": send the protocol NAME
// to a receiver at `to`, the feed's rate lines a second.
std::string flightgear_option(const std::string& name, const Feed& feed, const LiveAddress& to);

// A protocol name the simulator finds as Protocol/NAME.xml: letters,
// digits, '-' and '_'; an Error saying so otherwise.
common::Status check_protocol_name(const std::string& name);

}  // namespace feed
