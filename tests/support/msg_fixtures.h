// SPDX-License-Identifier: MIT
// The Outlook .msg files the tests read, made with the test compound file
// writer: each with the tree it was made from (for an independent reader to
// check the file against), and what the .msg reader must report for it.
#ifndef RECIPSCAN_TESTS_SUPPORT_MSG_FIXTURES_H
#define RECIPSCAN_TESTS_SUPPORT_MSG_FIXTURES_H

#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "cfb_writer.h"
#include "unwrap/unwrap.h"
#include "unwrap_wrap.h"

namespace recipscan_test {

struct MsgFixture {
  std::string name;
  CfbNode tree;
  CfbOptions options;
  // What the reader reports: the headers in the order it gives them, and the
  // bytes of each part.
  std::vector<std::pair<recipscan::HeaderField, std::string>> headers;
  std::vector<std::string> parts;
  // The fixture whose report each part gives (NAME.expected), or none.
  std::string report;
};

inline std::string read_binary(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// large_msg makes the tree of the mail of the fixtures with, before its
// smime.p7m (several-recipients.p7m and |padding| zeros), a picture of
// |photo_size| random bytes; |data_dir| holds several-recipients.p7m.
inline CfbNode large_msg(const std::string& data_dir, std::size_t photo_size,
                         std::size_t padding) {
  const std::string p7m = read_binary(data_dir + "/several-recipients.p7m");
  MsgSpec large;
  large.subject = "Quarterly figures \xE2\x80\x94 encrypted";
  large.sender_name = "Alice Example";
  large.sender_smtp = "alice@example.org";
  large.display_to = "Bob Example; Carol Example";
  large.submit_time = filetime(1796896800);  // 2026-12-10 10:00:00 UTC
  large.recipients = {"bob@example.org", "carol@example.org"};
  std::string photo(photo_size, '\0');
  std::mt19937 random(7);  // NOLINT(cert-msc32-c,cert-msc51-cpp)
  for (char& c : photo) c = static_cast<char>(random());
  photo[0] = static_cast<char>(0xFF);
  large.attachments = {{photo, "photo.jpg", "image/jpeg", true, {}},
                       {p7m + std::string(padding, '\0'),
                        "smime.p7m",
                        "application/pkcs7-mime",
                        true,
                        {}}};
  return msg_tree(large);
}

// msg_fixtures makes the fixtures; |data_dir| holds several-recipients.p7m,
// signed-forward-signature.p7m and certs/alice.der.
inline std::vector<MsgFixture> msg_fixtures(const std::string& data_dir) {
  using H = recipscan::HeaderField;
  const std::string p7m = read_binary(data_dir + "/several-recipients.p7m");
  // The same message followed by zeros: over 4096 bytes, so it is kept in
  // regular sectors; the zeros add no record.
  const std::string long_p7m = p7m + std::string(6000, '\0');
  const std::uint64_t time = filetime(1796896800);  // 2026-12-10 10:00:00 UTC
  const std::string date = "Thu, 10 Dec 2026 10:00:00 +0000";

  MsgSpec mail;
  mail.subject = "Quarterly figures \xE2\x80\x94 encrypted";
  mail.sender_name = "Alice Example";
  mail.sender_smtp = "alice@example.org";
  mail.display_to = "Bob Example; Carol Example";
  mail.submit_time = time;
  mail.recipients = {"bob@example.org", "carol@example.org"};
  mail.attachments = {{p7m, "smime.p7m", "application/pkcs7-mime", true, {}}};
  const std::vector<std::pair<H, std::string>> headers = {
      {H::subject, mail.subject},
      {H::to, mail.display_to},
      {H::from, "Alice Example <alice@example.org>"},
      {H::date, date}};

  std::vector<MsgFixture> f;
  f.push_back({"mini-stream-v3",
               msg_tree(mail),
               {},
               headers,
               {p7m},
               "several-recipients"});

  MsgSpec regular = mail;
  regular.attachments[0].data = long_p7m;
  f.push_back({"regular-sectors-v3",
               msg_tree(regular),
               {3, true, 2},
               headers,
               {long_p7m},
               "several-recipients"});
  f.push_back({"regular-sectors-v4",
               msg_tree(regular),
               {4, true, 3},
               headers,
               {long_p7m},
               "several-recipients"});
  f.push_back({"mini-stream-v4",
               msg_tree(mail),
               {4, true, 4},
               headers,
               {p7m},
               "several-recipients"});

  // 8-bit strings, sibling trees as chains, a second attachment that is no
  // CMS message, and a p7m known by its name alone.
  MsgSpec eight = mail;
  eight.unicode = false;
  eight.subject = "Caf\xE9 plans";  // Windows-1252
  eight.sender_name = "";
  const std::string text = "0123 is not a CMS message\r\n";
  eight.attachments = {{text, "notes.txt", "text/plain", false, {}},
                       {long_p7m, "SMIME.P7M", "", false, {}},
                       {p7m, "", "application/x-pkcs7-mime", false, {}}};
  f.push_back({"string8-list-trees",
               msg_tree(eight),
               {3, true, 5, true},
               {{H::subject, "Caf\xC3\xA9 plans"},
                {H::to, eight.display_to},
                {H::from, "alice@example.org"},
                {H::date, date}},
               {long_p7m, p7m},
               "several-recipients"});

  // Outlook's clear-signed mail: the attachment is the whole MIME entity,
  // whose detached signature is the part.
  const std::string signature =
      read_binary(data_dir + "/signed-forward-signature.p7m");
  MsgSpec clear = mail;
  clear.message_class = "IPM.Note.SMIME.MultipartSigned";
  clear.subject = "Quarterly figures \xE2\x80\x94 signed";
  std::vector<std::pair<H, std::string>> clear_headers = headers;
  clear_headers[0].second = clear.subject;
  clear.attachments = {
      {"MIME-Version: 1.0\r\nContent-Type: multipart/signed;\r\n"
       "\tprotocol=\"application/pkcs7-signature\"; micalg=sha-256;\r\n"
       "\tboundary=\"----=_NextPart_000_0001\"\r\n\r\n"
       "This is a multipart message in MIME format.\r\n\r\n"
       "------=_NextPart_000_0001\r\nContent-Type: text/plain\r\n\r\n"
       "hello\r\n\r\n------=_NextPart_000_0001\r\n"
       "Content-Type: application/pkcs7-signature; name=\"smime.p7s\"\r\n"
       "Content-Transfer-Encoding: base64\r\n"
       "Content-Disposition: attachment; filename=\"smime.p7s\"\r\n\r\n" +
           base64(signature, 76, "\r\n") +
           "\r\n------=_NextPart_000_0001--\r\n\r\n",
       "smime.p7m",
       "multipart/signed",
       true,
       {}}};
  f.push_back({"clear-signed",
               msg_tree(clear),
               {3, true, 6},
               clear_headers,
               {signature},
               "signed-forward-signature"});

  // A forwarded mail: the encrypted message attached to a plain one, whose
  // own attachment comes first. The parts are the attached message's, and
  // the headers the forwarder's.
  MsgSpec forward = mail;
  forward.message_class = "IPM.Note";
  forward.subject = "FW: " + mail.subject;
  forward.attachments = {{"hello", "note.txt", "text/plain", true, {}},
                         {"", "Quarterly figures.msg", "", true, {mail}}};
  f.push_back({"forwarded-v3",
               msg_tree(forward),
               {3, true, 10},
               {{H::subject, forward.subject},
                {H::to, mail.display_to},
                {H::from, "Alice Example <alice@example.org>"},
                {H::date, date}},
               {p7m},
               "several-recipients"});

  // The sender's certificate attached beside the encrypted message, as a
  // .cer: handed on as a part, as any attachment in DER is, where the session
  // finds no recipient in it.
  const std::string cer = read_binary(data_dir + "/certs/alice.der");
  MsgSpec shared = mail;
  shared.attachments = {{cer, "alice.cer", "application/pkix-cert", true, {}},
                        mail.attachments[0]};
  f.push_back({"cer-attached",
               msg_tree(shared),
               {3, true, 11},
               headers,
               {cer, p7m},
               "several-recipients"});

  // Over 7 MiB with 512-byte sectors: the FAT outgrows the header's list, and
  // the p7m's sectors, spread at random, are mostly found through DIFAT
  // sectors.
  f.push_back({"difat-v3",
               large_msg(data_dir, 7'600'000, 6000),
               {3, true, 8},
               headers,
               {long_p7m},
               "several-recipients"});
  return f;
}

}  // namespace recipscan_test

#endif  // RECIPSCAN_TESTS_SUPPORT_MSG_FIXTURES_H
