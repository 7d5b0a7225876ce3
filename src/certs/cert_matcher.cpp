// SPDX-License-Identifier: MIT
#include "certs/cert_matcher.h"

#include "certs/x509.h"
#include "der/cursor.h"
#include "der/name_text.h"
#include "der/record_rule.h"

namespace recipscan::certs {
namespace {

// Joins the name, a zero byte and the serial, so "Foo" with serial "00 C8" becomes "Foo\0" then
// "00 C8". A serial cut short still yields a prefix of the stored key.
std::string record_key(std::string_view name, std::string_view serial) {
  std::string key(name);
  key += '\0';
  key += serial;
  return key;
}

std::string text_of(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

std::string_view mine_text(Mine mine) {
  switch (mine) {
    case Mine::no:
      return "not yours";
    case Mine::yes:
      return "yours";
    case Mine::cut:
      break;
  }
  return "may be yours: cut";
}

// Each call takes the next index, even for a duplicate. std::map::emplace keeps an existing key,
// so a repeated certificate still resolves to its first index.
std::size_t CertMatcher::add(Bytes issuer, Bytes serial, Bytes key_id) {
  const std::size_t index = count_++;
  issuer_serials_.emplace(text_of(issuer) + text_of(serial), index);
  named_.push_back({text_of(issuer), text_of(serial), index});
  if (!key_id.empty()) key_ids_.emplace(text_of(key_id), index);
  der::Element last;
  // A record is indexed only when the issuer's last name value and the serial pass record_fault.
  // Its serial is stored as hex text, so it compares with a report's printed form.
  der::Cursor value(der::last_value(issuer, der::Rules::ber));
  if (value.next(last, der::Rules::ber) &&
      der::record_fault(last.tag, last.contents, serial) ==
          der::RecordFault::none) {
    der::NameText hex;
    der::hex_text(serial, hex);
    records_.emplace(record_key(text_of(last.contents), hex.text()), index);
  }
  return index;
}

std::size_t CertMatcher::add(const Certificate& cert) {
  return add(cert.issuer, cert.serial, cert.subject_key_id);
}

std::size_t CertMatcher::add_record(std::string_view name,
                                    std::string_view serial) {
  // Counts toward size like add, but only records can match it.
  const std::size_t index = count_++;
  records_.emplace(record_key(name, serial), index);
  return index;
}

Match CertMatcher::find(const Keys& keys, const std::string& key, bool cut) {
  if (!cut) {
    const auto it = keys.find(key);
    return it == keys.end() ? Match{} : Match{Mine::yes, it->second};
  }
  // A key cut short matches every key it starts, and the first in order
  // is named; one cut at its very end is the key itself, still cut.
  const auto it = keys.lower_bound(key);
  if (it == keys.end() || !it->first.starts_with(key)) return {};
  return {Mine::cut, it->second};
}

Match CertMatcher::record(std::string_view name, std::string_view serial,
                          bool cut) const {
  return find(records_, record_key(name, serial), cut);
}

Match CertMatcher::issuer_serial(Bytes issuer, Bytes serial, bool cut) const {
  const Match match =
      find(issuer_serials_, text_of(issuer) + text_of(serial), cut);
  // On an exact miss, issuer names are compared by same_name against every certificate with the
  // same serial. This catches lengths encoded otherwise. Cut input skips this.
  if (match.mine != Mine::no || cut) return match;
  for (const Named& n : named_) {
    if (n.serial != text_of(serial)) continue;
    const Bytes name(reinterpret_cast<const std::uint8_t*>(n.issuer.data()),
                     n.issuer.size());
    if (der::same_name(issuer, name)) return {Mine::yes, n.index};
  }
  return {};
}

Match CertMatcher::key_id(Bytes key_id, bool cut) const {
  // An empty cut key would start every key and match the first certificate, so it is refused here.
  if (key_id.empty()) return {};
  return find(key_ids_, text_of(key_id), cut);
}

}  // namespace recipscan::certs
