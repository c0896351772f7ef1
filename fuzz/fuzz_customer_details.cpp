// Customer details from the page (and the stored record's JSON text): the
// page may send any text. DecodeCustomerInfo must take it without a fault,
// touch only the fields it names, and leave a record that the stored form
// carries through unchanged.
// Runs in the input are expanded first (support/deep_text.h), so a few bytes
// nest values hundreds of thousands of levels deep.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/support/scratch_dir.h"
#include "fuzz/support/text_target.h"
#include "internal/customerrecord/customer_info.h"

using namespace pellora;

namespace {

CustomerInfo Prefilled() {
  CustomerInfo r;
  r.Name = "n";
  r.Company = "c";
  r.Email = "e@x.test";
  r.Language = "en";
  r.PelloraToken = "tok";
  r.SessionDigest = "dig";
  r.DC = "eu";
  r.WebServer = "h.test";
  r.PathForPellora = "pellora";
  r.ActiveSessionKey = "key";
  r.Title = "t";
  return r;
}

void CheckDetails(std::string_view text) {
  CustomerInfo record = Prefilled();
  Status decoded = DecodeCustomerInfo(text, record);

  // Without an object there are no members, so nothing may change.
  if (text.find('{') == std::string_view::npos && !(record == Prefilled()))
    fuzz::Violation("text without an object changed the record");
  (void)decoded;

  CustomerInfo again;
  Status reread = DecodeCustomerInfo(EncodeCustomerInfo(record), again);
  if (!reread.ok()) fuzz::Violation("the stored form does not decode: " + reread.error().text());
  if (!(again == record)) fuzz::Violation("the stored form changed the record");

  // The debug dump never shows the secret fields.
  if (text.find('\x01') != std::string_view::npos) return;
  CustomerInfo marked = record;
  marked.PelloraToken = "\x01tok\x02";
  marked.SessionDigest = "\x01dig\x02";
  marked.ActiveSessionKey = "\x01key\x02";
  std::string dump = DumpCustomerInfo(marked);
  if (dump.find("\x01tok\x02") != std::string::npos || dump.find("\x01dig\x02") != std::string::npos ||
      dump.find("\x01key\x02") != std::string::npos)
    fuzz::Violation("the record dump shows a secret");
}

}  // namespace

PELLORA_FUZZ_TEXT_TARGET("customer_details", fuzz::Runs::Expanded, CheckDetails)
