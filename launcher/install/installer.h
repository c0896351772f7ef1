#pragma once
// Installer mode: turns the installer's arguments file into the customer
// record, saves it, installs the agent and consumes the file.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/customerrecord/customer_info.h"
#include "internal/result/result.h"

namespace pellora::install {

// The members of the arguments file in file order, each value as text
// (strings unchanged, other values in their compact JSON form).
using ArgMembers = std::vector<std::pair<std::string, std::string>>;

// Reads `text` as one JSON object, keeping member order; null counts as an
// object without members.
Result<ArgMembers> ParseArgs(const std::string& text);

// Builds the record from the members on top of `earlier` (the record of an
// earlier installation, which keeps what the customer entered): the first
// matching name test decides the field; a later member for the same field
// wins. Once any member has been seen, Language is "en" unless `earlier`
// had one.
CustomerInfo RecordFromArgs(const ArgMembers& members, const CustomerInfo& earlier = {});

// Reads ARGS, printing the "Data:" and "CustomerInfo:" lines with the token
// redacted. None when the file cannot be read or is no JSON object.
std::optional<CustomerInfo> ReadArgs(const CustomerInfo& earlier = {});

// The record that CONF holds before the installation, or an empty one when
// there is none or it cannot be opened (which is logged).
CustomerInfo EarlierRecord();

// The whole installation; returns the exit status (0 or 255).
int Install(const std::string& path);

}  // namespace pellora::install
