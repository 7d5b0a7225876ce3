// SPDX-License-Identifier: MIT
// recipscan-mail's parts: the command line, the JSON and text it prints, the
// certificate filter, and whole runs over generated stores, whose output
// must not depend on the number of workers or on how a mailbox is split.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "mail/cert_filter.h"
#include "mail/input_scanner.h"
#include "mail/options.h"
#include "mail/output.h"
#include "mail/run.h"

namespace recipscan_test {
namespace {

namespace fs = std::filesystem;
using namespace recipscan::mail;

// ---------------------------------------------------------------------------
// The command line.

struct OptionCase {
  // The test puts "recipscan-mail" in front as argv[0].
  std::vector<const char*> args;  // after the program's name
  ParseOutcome outcome;
  // Compared only for cases whose outcome is usage_error.
  std::string error{};  // for usage errors
  bool json = false, all = false, only = false;
  // 0 where the command line gives no -j or --jobs.
  unsigned jobs = 0;
  std::vector<std::string> certs{};
  std::vector<std::string> paths{};
};

// The cases show these rules: --help wins over --version in either order, and both win over an
// unknown option wherever it stands. "--" ends the options, so later arguments are paths, and "-"
// alone is a path. -j takes a separate, attached or "=" value from 1 to 1024, and its error names
// the spelling used. --cert repeats in order, and --only needs a --cert.
const OptionCase option_cases[] = {
    {{"store"}, ParseOutcome::run, "", false, false, false, 0, {}, {"store"}},
    {{"--json", "a", "--all", "b"},
     ParseOutcome::run,
     "",
     true,
     true,
     false,
     0,
     {},
     {"a", "b"}},
    {{"-j", "3", "x"},
     ParseOutcome::run,
     "",
     false,
     false,
     false,
     3,
     {},
     {"x"}},
    {{"-j3", "x"}, ParseOutcome::run, "", false, false, false, 3, {}, {"x"}},
    {{"--jobs=12", "x"},
     ParseOutcome::run,
     "",
     false,
     false,
     false,
     12,
     {},
     {"x"}},
    {{"--cert", "a.pem", "--cert=b.pem", "--only", "x"},
     ParseOutcome::run,
     "",
     false,
     false,
     true,
     0,
     {"a.pem", "b.pem"},
     {"x"}},
    {{"--", "--json", "-"},
     ParseOutcome::run,
     "",
     false,
     false,
     false,
     0,
     {},
     {"--json", "-"}},
    {{"-"}, ParseOutcome::run, "", false, false, false, 0, {}, {"-"}},
    {{"--help"}, ParseOutcome::help},
    {{"-h", "--bogus"}, ParseOutcome::help},
    {{"--bogus", "--version"}, ParseOutcome::version},
    {{"--version", "--help"}, ParseOutcome::help},
    {{"-V"}, ParseOutcome::version},
    {{}, ParseOutcome::usage_error, "no file or folder given"},
    {{"--json"}, ParseOutcome::usage_error, "no file or folder given"},
    {{"--bogus", "x"}, ParseOutcome::usage_error, "unknown option --bogus"},
    {{"-x", "x"}, ParseOutcome::usage_error, "unknown option -x"},
    {{"--json=yes", "x"}, ParseOutcome::usage_error, "--json takes no value"},
    {{"--jobs", "0", "x"},
     ParseOutcome::usage_error,
     "--jobs needs a number of workers from 1 to 1024"},
    {{"-j", "1025", "x"},
     ParseOutcome::usage_error,
     "-j needs a number of workers from 1 to 1024"},
    {{"--jobs=2x", "x"},
     ParseOutcome::usage_error,
     "--jobs needs a number of workers from 1 to 1024"},
    {{"x", "--jobs"},
     ParseOutcome::usage_error,
     "--jobs needs a number of workers from 1 to 1024"},
    {{"x", "--cert"},
     ParseOutcome::usage_error,
     "--cert needs a certificate file"},
    {{"--only", "x"}, ParseOutcome::usage_error, "--only needs --cert"},
};

TEST(MailOptions, Table) {
  for (const OptionCase& c : option_cases) {
    std::vector<const char*> argv{"recipscan-mail"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::string shown;
    // shown joins the arguments so that a failure names its case.
    for (const char* a : c.args) shown += std::string(a) + " ";
    const ParseResult r =
        parse_options(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(r.outcome, c.outcome) << shown;
    if (c.outcome == ParseOutcome::usage_error) {
      EXPECT_EQ(r.error, c.error) << shown;
    }
    // Options are compared only for run, since help, version and errors carry none worth checking.
    if (c.outcome != ParseOutcome::run) continue;
    EXPECT_EQ(r.options.json, c.json) << shown;
    EXPECT_EQ(r.options.all, c.all) << shown;
    EXPECT_EQ(r.options.only, c.only) << shown;
    EXPECT_EQ(r.options.jobs, c.jobs) << shown;
    EXPECT_EQ(r.options.certs, c.certs) << shown;
    EXPECT_EQ(r.options.paths, c.paths) << shown;
  }
}

// ---------------------------------------------------------------------------
// What is printed.

TEST(MailOutput, JsonStrings) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain", "\"plain\""},
      {"Schl\xC3\xBC"
       "ssel \xF0\x9F\x94\x91",
       "\"Schl\xC3\xBCssel \xF0\x9F\x94\x91\""},
      {R"(a"b\c)", R"("a\"b\\c")"},
      {"\n\t\r\x01\x1F\x7F", R"("\n\t\r\u0001\u001f)"
                             "\x7F\""},
      {std::string("nul\0x", 5), R"("nul\u0000x")"},
      // Bytes that are not UTF-8, each its own escape.
      {"caf\xE9", R"("caf\udce9")"},
      {"\xC3", R"("\udcc3")"},
      {"\xC0\xAF", R"("\udcc0\udcaf")"},                      // overlong
      {"\xED\xA0\x80", R"("\udced\udca0\udc80")"},            // a surrogate
      {"\xF4\x90\x80\x80", R"("\udcf4\udc90\udc80\udc80")"},  // past U+10FFFF
  };
  for (const auto& c : cases) {
    std::string out;
    append_json_string(out, c.in);
    EXPECT_EQ(out, c.out) << c.in;
  }
  // A Windows name's lone surrogate, in WTF-8, is its own unit.
  std::string out;
  append_json_string(out, "a\xED\xA0\x80", true);
  EXPECT_EQ(out, "\"a\\ud800\"");
}

// Valid UTF-8 is kept. ESC, BEL, CR and LF become '?', as does an invalid byte. The two-byte C1
// character U+009B also becomes a single '?', so "\xC2\x9B31m" gives "?31m".
TEST(MailOutput, TextKeepsTheTerminalSafe) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"Schl\xC3\xBC"
       "ssel",
       "Schl\xC3\xBC"
       "ssel"},
      {"\x1B]0;owned\x07", "?]0;owned?"},
      {"a\r\nb", "a??b"},
      {"\xC2\x9B"
       "31m",
       "?31m"},  // a C1 control, CSI
      {"\xFF", "?"},
  };
  for (const auto& c : cases) {
    std::string out;
    append_text(out, c.in);
    EXPECT_EQ(out, c.out) << c.in;
  }
}

// A message that uses every kind of output: two fields, three records (one a signer, one cut
// short), one Other of each of five kinds, two notes and the certificate note.
Message sample_message() {
  Message m;
  m.kind = recipscan::InputKind::mbox;
  m.number = 2;
  m.fields[static_cast<std::size_t>(Field::from)] = "Bob <bob@example.org>";
  m.fields[static_cast<std::size_t>(Field::subject)] = "keys";
  // One bit per Field marks it present; to, date and message_id have no bit, so the JSON prints
  // them as null and the text leaves them out.
  m.present = (1U << static_cast<unsigned>(Field::from)) |
              (1U << static_cast<unsigned>(Field::subject));
  m.verdict = recipscan::Verdict::encrypted;
  m.records = {{"Fixture CA", "00 C8", Role::recipient, false},
               {"Signing CA", "05", Role::signer, false},
               {"Fixture CA", "3A 01", Role::recipient, true}};
  Other issuer;
  issuer.issuer = "CN=Bmp Issuing CA,O=Bmp Org,C=JP";
  issuer.string = "BMPString";
  // Raw serial bytes; the output shows them as upper-case hex pairs, here "00 C8".
  issuer.serial = std::string("\x00\xC8", 2);
  issuer.not_record = "its issuer's name does not end in a PrintableString";
  Other key_id;
  key_id.id = OtherId::key_id;
  key_id.key_id = "\x61\x8A";
  key_id.cut = true;
  Other password;
  password.id = OtherId::password;
  Other shared;
  shared.id = OtherId::shared_key;
  shared.key_id = "\xC0\xFF\xEE\x01";
  Other other;
  other.id = OtherId::other;
  other.oid = "1.2.3";
  m.others = {issuer, key_id, password, shared, other};
  // Added as recipients_unreadable, then part_cut, yet the JSON lists the cut note first, so the
  // printed order does not follow the order notes were added.
  m.notes.add(recipscan::Note::recipients_unreadable);
  m.notes.add(recipscan::Note::part_cut);
  m.cert_note = recipscan::mail::keep_cut_note;
  return m;
}

TEST(MailOutput, Message) {
  const Message m = sample_message();
  std::string json;
  // true asks for JSON. The 7 passed here is the number printed, not m.number, which is 2.
  append_message(json, true, "box", 7, m);
  // Keys come in a fixed order. Each kind of Other has its own keys: a password has only its id,
  // and a shared key has no cut. cert_note ends the notes list, and the unreadable-recipients text
  // appears again under recipients_note.
  EXPECT_EQ(json,
            "{\"path\": \"box\", \"message\": 7, \"kind\": \"mbox\", "
            "\"verdict\": \"encrypted\", \"from\": \"Bob <bob@example.org>\", "
            "\"to\": null, "
            "\"subject\": \"keys\", \"date\": null, \"message_id\": null, "
            "\"records\": ["
            "{\"name\": \"Fixture CA\", \"serial\": \"00 C8\", "
            "\"role\": \"recipient\", \"cut\": false}, "
            "{\"name\": \"Signing CA\", \"serial\": \"05\", "
            "\"role\": \"signer\", \"cut\": false}, "
            "{\"name\": \"Fixture CA\", \"serial\": \"3A 01\", "
            "\"role\": \"recipient\", \"cut\": true}], "
            "\"others\": ["
            "{\"id\": \"issuer-serial\", "
            "\"issuer\": \"CN=Bmp Issuing CA,O=Bmp Org,C=JP\", "
            "\"serial\": \"00 C8\", \"string\": \"BMPString\", "
            "\"not_record\": \"its issuer's name does not end in a "
            "PrintableString\", \"cut\": false}, "
            "{\"id\": \"key-id\", \"key_id\": \"61 8A\", \"cut\": true}, "
            "{\"id\": \"password\"}, "
            "{\"id\": \"shared-key\", \"key_id\": \"C0 FF EE 01\"}, "
            "{\"id\": \"other\", \"oid\": \"1.2.3\"}], "
            "\"notes\": [\"cut short: a part ends before its CMS structure "
            "does\", \"the list of recipients stops at one that cannot be "
            "read\", \"--cert: a recipient cut short may be yours\"], "
            "\"recipients_note\": \"the list of recipients stops at one that "
            "cannot be read\"}\n");
  std::string text;
  // A record prints as a report line: the quoted name, three spaces, the serial and a trailing
  // space, with "signer " in front for a signer. MailFilter.Table loads certificates in the same
  // form. Others and notes are indented, and an empty line ends the message.
  append_message(text, false, "box", 7, m);
  EXPECT_EQ(text,
            "box, message 7\n"
            "From: Bob <bob@example.org>\n"
            "Subject: keys\n"
            "\"Fixture CA\"   00 C8 \n"
            "signer \"Signing CA\"   05 \n"
            "\"Fixture CA\"   3A 01 \n"
            "  issuer \"CN=Bmp Issuing CA,O=Bmp Org,C=JP\" (BMPString), "
            "serial 00 C8\n"
            "  key identifier 61 8A (cut short)\n"
            "  a password\n"
            "  a shared key C0 FF EE 01\n"
            "  a recipient of type 1.2.3\n"
            "  (cut short: a part ends before its CMS structure does)\n"
            "  (the list of recipients stops at one that cannot be read)\n"
            "  (--cert: a recipient cut short may be yours)\n"
            "\n");
  std::string error;
  append_error(error, true, "x\xFF", "cannot open: Permission denied");
  EXPECT_EQ(error,
            "{\"path\": \"x\\udcff\", \"error\": "
            "\"cannot open: Permission denied\"}\n");
}

// A signer named by its certificate: the person, null where the
// certificate names none, then the signer as the message names it; in the
// text, quoted as issuers are and kept safe for a terminal.
TEST(MailOutput, SignedBy) {
  recipscan::mail::Other by_issuer;
  by_issuer.id = recipscan::mail::OtherId::issuer_serial;
  by_issuer.issuer = "CN=Fixture CA,C=US";
  by_issuer.serial = std::string("\x00\xC8", 2);
  recipscan::mail::Other by_key;
  by_key.id = recipscan::mail::OtherId::key_id;
  by_key.key_id = "\x61\x8A";
  const struct {
    const char* what;
    recipscan::mail::SignedBy who;
    std::string json;
    std::string text;
  } cases[] = {
      {"a name and an address",
       {"J\xC3\xBCrgen \"JM\"", "juergen@example.org", by_issuer},
       R"({"name": "J)"
       "\xC3\xBC"
       R"(rgen \"JM\"", "email": "juergen@example.org", )"
       R"("id": "issuer-serial", "issuer": "CN=Fixture CA,C=US", )"
       R"("serial": "00 C8"})",
       "  signed by \"J\xC3\xBCrgen \"JM\"\" <juergen@example.org> (serial 00 "
       "C8)\n"},
      {"an address only, by key identifier",
       {"", "frank@example.org", by_key},
       R"({"name": null, "email": "frank@example.org", "id": "key-id", )"
       R"("key_id": "61 8A"})",
       "  signed by <frank@example.org> (key identifier 61 8A)\n"},
      {"a name only, with a control character",
       {"al\x1Bice", "", by_issuer},
       R"({"name": "al\u001bice", "email": null, "id": "issuer-serial", )"
       R"("issuer": "CN=Fixture CA,C=US", "serial": "00 C8"})",
       "  signed by \"al?ice\" (serial 00 C8)\n"},
  };
  for (const auto& c : cases) {
    Message m;
    // A bare binary input: its text header is the path alone, with no message number, unlike the
    // mbox header above.
    m.kind = recipscan::InputKind::binary;
    m.verdict = recipscan::Verdict::signed_only;
    m.signed_by.push_back(c.who);
    std::string json;
    append_message(json, true, "f", 1, m);
    // signed_by follows notes and closes the object.
    EXPECT_NE(json.find(R"("notes": [], "signed_by": [)" + c.json + "]}\n"),
              std::string::npos)
        << c.what << ": " << json;
    std::string text;
    append_message(text, false, "f", 1, m);
    EXPECT_EQ(text, "f\n" + c.text + "\n") << c.what;
  }
  // Nothing to say, nothing said.
  std::string json;
  // An empty signed_by leaves the key out altogether, where an empty notes still prints [].
  append_message(json, true, "f", 1, Message());
  EXPECT_EQ(json.find("signed_by"), std::string::npos);
}

// ---------------------------------------------------------------------------
// The certificate filter.

TEST(MailFilter, Table) {
  CertFilter filter;
  std::string error;
  // The empty line is skipped and CR LF is accepted, so three lines give three entries. The second
  // entry's serial, "3A 01 02", is longer than the cut record's "3A 01".
  ASSERT_TRUE(load_certificate_lines(
      "\"Mine CA\"   00 C8 \n\n\"Mine CA\"   3A 01 02 \r\n\"Other\"   05\n",
      filter, error))
      << error;
  EXPECT_EQ(filter.size(), 3U);
  const Record mine{"Mine CA", "00 C8", Role::recipient, false};
  const Record mine_cut{"Mine CA", "3A 01", Role::recipient, true};
  // "3A 02" is not how "3A 01 02" begins, so this cut record cannot be the loaded certificate.
  const Record wrong_cut{"Mine CA", "3A 02", Role::recipient, true};
  const Record theirs{"Their CA", "00 C8", Role::recipient, false};
  const Record signer{"Mine CA", "00 C8", Role::signer, false};
  const Record theirs_signing{"Their CA", "07", Role::signer, false};
  // What --cert (and --cert --only) makes of a message: dropped (""), kept
  // ("kept"), or kept undecided, with the note saying why.
  const std::string kept = "kept";
  const std::string cut(recipscan::mail::keep_cut_note);
  const std::string unsure(recipscan::mail::keep_unsure_note);
  // As the cases show, plain --cert keeps a message when any recipient record matches, while
  // --only also requires that no recipient is someone else's. Signer records count for neither. A
  // cut serial that begins a loaded one keeps the message with the cut note, even when recipients
  // may be missing. Missing recipients with no match keep it undecided; with a match, only --only
  // is left undecided.
  const struct {
    const char* what;
    std::vector<Record> records;
    bool recipients_unsure;
    std::string plain, only;
  } cases[] = {
      {"for me alone", {mine}, false, kept, kept},
      {"for me and others", {mine, theirs}, false, kept, ""},
      {"for others", {theirs}, false, "", ""},
      {"no records", {}, false, "", ""},
      {"signed by me, for others", {signer, theirs}, false, "", ""},
      {"for me, signed by others", {mine, theirs_signing}, false, kept, kept},
      {"a cut serial that may be mine", {mine_cut}, false, cut, cut},
      {"a cut serial that is not mine", {mine, wrong_cut}, false, kept, ""},
      {"for me, more recipients may be missing", {mine}, true, kept, unsure},
      {"none read, recipients may be missing", {}, true, unsure, unsure},
      {"for others, more may be missing", {theirs}, true, unsure, ""},
      {"a cut serial that may be mine, more may be missing",
       {mine_cut},
       true,
       cut,
       cut},
  };
  // "" for dropped, "kept" for a keep with no reason, or else the reason's text.
  const auto said = [](const recipscan::mail::Keep& keep) {
    return !keep.keep         ? std::string()
           : keep.why.empty() ? "kept"
                              : std::string(keep.why);
  };
  for (const auto& c : cases) {
    Message m;
    m.recipients_unsure = c.recipients_unsure;
    // note records each match into m before decide reads it; the same m is then decided both with
    // and without --only.
    for (const Record& r : c.records) filter.note(r, m);
    EXPECT_EQ(said(filter.decide(m, false)), c.plain) << c.what;
    EXPECT_EQ(said(filter.decide(m, true)), c.only) << c.what << ", --only";
  }
  // No certificate: everything is kept.
  EXPECT_TRUE(CertFilter().keeps(Message(), true));
}

TEST(MailFilter, RejectsWhatIsNotAReportLine) {
  for (const char* text :
       {"Mine CA 00 C8\n", "\"Mine CA\"   0C8\n", "\"Mine CA\"   00 c8\n",
        "\"\"   05\n", "\"Mine CA\"  05\n", "-----BEGIN CERTIFICATE-----\n"}) {
    CertFilter filter;
    std::string error;
    EXPECT_FALSE(load_certificate_lines(text, filter, error)) << text;
    EXPECT_EQ(error, "line 1 is not a certificate's report line") << text;
  }
}

// A certificate given again, alone or in a bundle, is no error: each file
// is judged by what it holds, not by what it adds.
TEST(MailFilter, TakesACertificateGivenTwice) {
  // A fixed name, removed at the end of the test.
  const fs::path dir = fs::temp_directory_path() / "recipscan-mail-twice";
  fs::create_directories(dir);
  const fs::path lines = dir / "mine.txt";
  std::ofstream(lines) << "\"Fixture Printable CA\"   00 C8 \n";
  const fs::path bundle =
      fs::path(RECIPSCAN_TEST_DATA) / "certs" / "bundle.pem";
  const fs::path bob = fs::path(RECIPSCAN_TEST_DATA) / "certs" / "bob.pem";
  for (const auto& files : std::vector<std::vector<fs::path>>{
           {bundle, bob}, {bob, bob}, {lines, lines}, {bob, lines}}) {
    // A fresh filter for each list, so a repeat happens only within one list.
    CertFilter filter;
    for (const fs::path& file : files) {
      std::string error;
      EXPECT_TRUE(load_certificates(file.string(), filter, error))
          << file << ": " << error;
    }
  }
  fs::remove_all(dir);
}

// ---------------------------------------------------------------------------
// The adapter from the session: a part it could not take whole is a note.

class Collected final : public MessageSink {
 public:
  // Each message is copied, so what is kept does not depend on the scanner's object after the
  // call.
  void message(Message& message) override { messages.push_back(message); }
  std::vector<Message> messages;
};

// One line per note, in the order for_each gives.
std::string notes_of(const Message& m) {
  std::string text;
  m.notes.for_each([&](recipscan::Note note) {
    text += std::string(recipscan::note_text(note)) + "\n";
  });
  return text;
}

// A message cut in its ciphertext, read from a file, says so; over IMAP,
// where the part is fetched only up to its recipients, the rest is not cut
// but unread, and no note is made of it. Damaged base64 is a note either
// way.
TEST(MailInputScanner, APartNotTakenWholeIsANote) {
  std::ifstream in(std::string(RECIPSCAN_TEST_DATA) + "/cut-content.p7m",
                   std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in),
                          std::istreambuf_iterator<char>()};
  ASSERT_FALSE(bytes.empty());
  const auto* input = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const CertFilter filter;
  InputScanner scanner(filter);
  Collected file;
  // begin, consume and finish in that order, with finish handing over the last message. The same
  // scanner is begun again below.
  scanner.begin(file);
  scanner.consumer().consume(input, bytes.size());
  scanner.finish();
  ASSERT_EQ(file.messages.size(), 1U);
  EXPECT_EQ(file.messages[0].verdict, recipscan::Verdict::encrypted);
  EXPECT_EQ(notes_of(file.messages[0]),
            "cut short: a part ends before its CMS structure does\n");
  // A cut in the content does not make the recipients unsure.
  EXPECT_FALSE(file.messages[0].recipients_unsure);

  // The IMAP path calls the session's listener in order: kind, message_begin, watch_part before
  // part_begin, part_data, part_end and message_end. The same bytes then give no cut note.
  for (const bool damaged : {false, true}) {
    Collected imap;
    scanner.begin(imap);
    recipscan::UnwrapListener& session = scanner.session();
    session.kind(recipscan::InputKind::mail, recipscan::FileType::unknown);
    session.message_begin(1);
    scanner.watch_part();
    session.part_begin();
    session.part_data(input, bytes.size());
    // The recipients all lie before the cut, so they are done once the data is in.
    EXPECT_TRUE(scanner.recipients_done());
    // The first flag marks the part as damaged, which alone adds a note.
    session.part_end(recipscan::PartDamage{damaged, false});
    session.message_end();
    ASSERT_EQ(imap.messages.size(), 1U);
    EXPECT_EQ(notes_of(imap.messages[0]),
              damaged ? "damaged: a part's transfer encoding could not be "
                        "decoded whole\n"
                      : "");
  }
}

// ---------------------------------------------------------------------------
// Whole runs.

std::string slurp(const fs::path& path) {
  // A file that does not open gives an empty string.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

struct RunResult {
  // -1 until run returns.
  int status = -1;
  std::string out, err;
};

// Reads from the start and closes the file, so each stream given to run is closed here.
std::string read_back(std::FILE* file) {
  std::string text;
  std::rewind(file);
  char buffer[4096];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    text.append(buffer, got);
  }
  std::fclose(file);
  return text;
}

// Output and errors go to temporary files read back after run. A nonzero split sets split_size to
// it and split_min to twice it, so 4096 gives 8192; 0 keeps RunSettings' own values.
RunResult run_mail(const Options& options,
                   const CertFilter& filter = CertFilter(),
                   std::uint64_t split = 0) {
  RunSettings settings;
  settings.out = std::tmpfile();
  settings.err = std::tmpfile();
  if (split != 0) {
    settings.split_min = 2 * split;
    settings.split_size = split;
  }
  RunResult r;
  r.status = run(options, filter, settings);
  r.out = read_back(settings.out);
  r.err = read_back(settings.err);
  return r;
}

class MailRun : public ::testing::Test {
 protected:
  // Leftovers from an earlier run are removed first.
  void SetUp() override {
    dir_ =
        fs::temp_directory_path() /
        ("recipscan-mail-test-" +
         std::string(
             ::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

const fs::path data = RECIPSCAN_TEST_DATA;

// The output is the same whatever the number of workers and however a
// mailbox is split, and a split mailbox numbers its messages as a whole.
TEST_F(MailRun, OrderDoesNotDependOnWorkersOrSplits) {
  const std::string mbox = slurp(data / "mailbox.mbox");
  std::string big;
  // 150 copies, each followed by a newline, make one file big enough for splits to cut.
  for (int i = 0; i < 150; ++i) big += mbox + "\n";
  write(dir_ / "store" / "Inbox", big);
  for (int i = 0; i < 40; ++i) {
    std::string name = std::to_string(i);
    // Names "m0" to "m39"; every third, starting with m0, holds several-recipients.eml.
    name.insert(name.begin(), 'm');
    write(dir_ / "store" / "Maildir" / "cur" / name,
          slurp(data / (i % 3 == 0 ? "several-recipients.eml"
                                   : "multipart-binary.eml")));
  }
  write(dir_ / "store" / "a.p7m", slurp(data / "several-recipients.p7m"));
  Options options;
  options.json = true;
  options.all = true;
  options.paths = {(dir_ / "store").string(), (data / "streamed.b64").string()};
  options.jobs = 1;
  const RunResult one = run_mail(options);
  ASSERT_EQ(one.status, 0) << one.err;
  // 150 copies of the mailbox's 4 messages, numbered through.
  EXPECT_NE(one.out.find("\"message\": 600,"), std::string::npos);
  EXPECT_EQ(one.out.find("\"message\": 601,"), std::string::npos);
  // Names sort byte by byte: upper case first.
  EXPECT_LT(one.out.find("Inbox"), one.out.find("Maildir"));
  EXPECT_LT(one.out.find("Maildir"), one.out.find("a.p7m"));
  EXPECT_LT(one.out.find("a.p7m"), one.out.find("streamed.b64"));
  // Three worker counts and three split settings, each matched byte for byte against one worker,
  // summary included.
  for (unsigned jobs : {2U, 3U, 8U}) {
    for (std::uint64_t split :
         {std::uint64_t{0}, std::uint64_t{4096}, std::uint64_t{50000}}) {
      options.jobs = jobs;
      const RunResult r = run_mail(options, CertFilter(), split);
      EXPECT_EQ(r.status, 0) << jobs << " " << split;
      EXPECT_EQ(r.out, one.out) << jobs << " " << split;
      EXPECT_EQ(r.err, one.err) << jobs << " " << split;
    }
  }
}

// mailbox_with builds a mailbox of |count| messages, each a multipart whose
// text says "From ..." after an empty line, as an unquoted mailbox keeps it,
// followed by the encrypted part of |eml|. Every third separator has a
// 300-byte sender, as an envelope may.
std::string mailbox_with(const std::string& eml, int count, bool crlf) {
  // The rest of eml from its Content-Disposition header on, used as the last part of each message.
  const std::string part = eml.substr(eml.find("Content-Disposition"));
  std::string box;
  for (int i = 0; i < count; ++i) {
    // Messages 1, 4, 7 and so on get the long sender; the rest get "-".
    const std::string sender =
        i % 3 == 1 ? std::string(290, 'a') + "@example.org" : "-";
    box += "From " + sender + " Fri Dec 11 15:04:00 2026\n";
    box += "From: Bob <bob@example.org>\nSubject: " + std::to_string(i) +
           "\nContent-Type: multipart/mixed; boundary=b\n\n--b\n"
           "Content-Type: text/plain\n\nHello,\n\n"
           "From the desk of the editor: a letter.\n\n"
           "From 1 Jan to 3 Mar 2024, at 10:00, we were away.\n\n--b\n" +
           part + "\n--b--\n\n";
  }
  // Every LF becomes CR LF, separators included.
  if (!crlf) return box;
  std::string out;
  for (const char c : box) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// A mailbox is cut only where its reader separates messages: a body line
// starting "From " after an empty line is no cut, and a long separator line
// is one. Any split gives what one worker reads.
TEST_F(MailRun, SplitsFallOnlyBetweenMessages) {
  const std::string eml = slurp(data / "several-recipients.eml");
  for (const bool crlf : {false, true}) {
    SCOPED_TRACE(crlf ? "CR LF" : "LF");
    write(dir_ / "box", mailbox_with(eml, 40, crlf));
    Options options;
    options.json = true;
    options.all = true;
    options.paths = {(dir_ / "box").string()};
    options.jobs = 1;
    const RunResult one = run_mail(options);
    ASSERT_EQ(one.status, 0) << one.err;
    // The summary on stderr.
    EXPECT_NE(one.err.find("1 file, 40 messages, 40 encrypted"),
              std::string::npos)
        << one.err;
    // Several split sizes with three workers must each give the one-worker output.
    for (const std::uint64_t split : {601, 1500, 2048, 4099, 20000}) {
      options.jobs = 3;
      const RunResult r = run_mail(options, CertFilter(), split);
      EXPECT_EQ(r.out, one.out) << split;
      EXPECT_EQ(r.err, one.err) << split;
    }
  }
}

// Exit statuses, and errors reported in their place among the messages.
TEST_F(MailRun, UnreadableFilesAreReportedAndTheRestRead) {
  write(dir_ / "b.p7m", slurp(data / "several-recipients.p7m"));
  write(dir_ / "d" / "x.p7m", slurp(data / "streamed.p7m"));
  // A link back to dir_; following it would walk the tree again and again.
  fs::create_directory_symlink(dir_, dir_ / "d" / "loop");  // not followed
  // Its target does not exist, so the open fails for every user.
  fs::create_symlink(dir_ / "gone", dir_ / "c-dangling");  // fails even as root
  Options options;
  options.json = true;
  options.jobs = 2;
  options.paths = {dir_.string(), (dir_ / "missing").string()};
  const RunResult r = run_mail(options);
  // Some paths could not be read, so the run exits with status_unread.
  EXPECT_EQ(r.status, status_unread);
  const std::string d = dir_.string();
  const std::string expected_paths[] = {d + "/b.p7m", d + "/c-dangling",
                                        d + "/d/x.p7m", d + "/missing"};
  std::size_t at = 0;
  // Each search starts at the last match, so the paths must come in this order, with the second
  // argument after the whole directory.
  for (const std::string& path : expected_paths) {
    std::size_t found = r.out.find(R"({"path": ")" + path + '"', at);
    EXPECT_NE(found, std::string::npos) << path << "\n" << r.out;
    at = found;
  }
  EXPECT_NE(r.out.find("\"" + d +
                       "/missing\", \"error\": \"cannot open: "
                       "No such file or directory\"}"),
            std::string::npos)
      << r.out;
  // alice, bob and carol as records, dave as another recipient.
  EXPECT_NE(r.err.find("4 files, 2 messages, 2 encrypted, 4 distinct "
                       "recipients, 2 could not be read\n"),
            std::string::npos)
      << r.err;

  options.paths = {(dir_ / "b.p7m").string()};
  // The readable file alone exits with status_ok.
  EXPECT_EQ(run_mail(options).status, status_ok);
}

TEST_F(MailRun, CertificatesSelectMessages) {
  write(dir_ / "all.p7m", slurp(data / "several-recipients.p7m"));
  write(dir_ / "one.p7m", slurp(data / "pkcs7-smime.p7m"));  // 09 alone
  CertFilter filter;
  filter.add("Fixture Printable CA", "09");
  filter.add("Fixture Printable CA", "05");
  Options options;
  options.paths = {dir_.string()};
  options.jobs = 2;
  // Text output, where a kept message's header is its path and a newline.
  RunResult r = run_mail(options, filter);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("all.p7m\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("one.p7m\n"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find(", 2 kept"), std::string::npos) << r.err;
  options.only = true;
  // all.p7m names other recipients too, so --only drops it.
  r = run_mail(options, filter);
  EXPECT_EQ(r.out.find("all.p7m"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("one.p7m\n"), std::string::npos) << r.out;
}

// Certificates the report cannot name match the other recipients: dave's,
// whose issuer's name ends in a UTF8String, by issuer and serial; alice's by
// its subject key identifier, for a message that names her that way.
TEST_F(MailRun, CertificatesMatchOtherRecipients) {
  write(dir_ / "all.p7m", slurp(data / "several-recipients.p7m"));
  write(dir_ / "keyid.p7m", slurp(data / "key-identifier.p7m"));
  write(dir_ / "one.p7m", slurp(data / "pkcs7-smime.p7m"));
  // dave.der is loaded as DER and alice as PEM. alice keeps two files, but neither under --only;
  // erin keeps one.p7m even under --only.
  const struct {
    const char* cert;
    bool only;
    std::vector<std::string> kept;
  } cases[] = {
      {"dave.der", false, {"all.p7m"}},
      {"alice.pem", false, {"all.p7m", "keyid.p7m"}},
      {"alice.pem", true, {}},
      {"erin.pem", true, {"one.p7m"}},
  };
  for (const auto& c : cases) {
    CertFilter filter;
    std::string error;
    ASSERT_TRUE(
        load_certificates((data / "certs" / c.cert).string(), filter, error))
        << c.cert << ": " << error;
    Options options;
    options.paths = {dir_.string()};
    options.only = c.only;
    const RunResult r = run_mail(options, filter);
    for (const char* name : {"all.p7m", "keyid.p7m", "one.p7m"}) {
      const bool kept =
          std::find(c.kept.begin(), c.kept.end(), name) != c.kept.end();
      // Only a kept message prints its name followed by a newline.
      EXPECT_EQ(r.out.find(std::string(name) + "\n") != std::string::npos, kept)
          << c.cert << (c.only ? " --only " : " ") << name << "\n"
          << r.out;
    }
  }
}

// A mail NSS or Outlook signed names its signer's certificate again in two
// signed attributes, for replies: listed once under "prefers", never as a
// signer or a record, whether the signer is a record or not.
TEST_F(MailRun, KeyPreferencesAreNoSigners) {
  Options options;
  options.all = true;
  options.jobs = 1;
  options.paths = {(data / "signers" / "key-preference.p7m").string(),
                   (data / "signers" / "key-preference-utf8.p7m").string()};
  // The signer as an Other: its issuer's name ends in a PrintableString, so the message also lists
  // it as a record.
  const std::string printable =
      R"({"id": "issuer-serial", "issuer": "CN=Plain CA,O=Plain Org,C=US", )"
      R"("serial": "2A", "string": "PrintableString", "cut": false})";
  // The same with a UTF8String, which gives not_record, so the signer is listed under "signers"
  // instead.
  const std::string utf8 =
      R"({"id": "issuer-serial", "issuer": "CN=Utf8 Org CA,O=Utf8 Org,C=NL", )"
      R"("serial": "2B", "string": "UTF8String", "not_record": "its )"
      R"(issuer's name does not end in a PrintableString", "cut": false})";
  // Each carries its signer's certificate.
  const std::string by_printable =
      R"("signed_by": [{"name": "ri-sp", "email": "signer@example.org", )"
      R"("id": "issuer-serial", "issuer": "CN=Plain CA,O=Plain Org,C=US", )"
      R"("serial": "2A"}])";
  const std::string by_utf8 =
      R"("signed_by": [{"name": "ri-su", "email": "signer@example.org", )"
      R"("id": "issuer-serial", "issuer": "CN=Utf8 Org CA,O=Utf8 Org,C=NL", )"
      R"("serial": "2B"}])";
  const struct {
    bool json;
    std::vector<std::string> lines;
  } cases[] = {
      {true,
       {R"("records": [{"name": "Plain CA", "serial": "2A", "role": "signer", )"
        R"("cut": false}], "others": [], "notes": [], )" +
            by_printable + R"(, "prefers": [)" + printable + "]}",
        R"("records": [], "others": [], "notes": [], "signers": [)" + utf8 +
            "], " + by_utf8 + R"(, "prefers": [)" + utf8 + "]}"}},
      {false,
       {"signer \"Plain CA\"   2A \n"
        "  signed by \"ri-sp\" <signer@example.org> (serial 2A)\n"
        "  prefers replies encrypted for issuer "
        "\"CN=Plain CA,O=Plain Org,C=US\", serial 2A\n\n",
        "  signer issuer \"CN=Utf8 Org CA,O=Utf8 Org,C=NL\" (UTF8String), "
        "serial 2B\n"
        "  signed by \"ri-su\" <signer@example.org> (serial 2B)\n"
        "  prefers replies encrypted for issuer "
        "\"CN=Utf8 Org CA,O=Utf8 Org,C=NL\", serial 2B\n\n"}},
  };
  for (const auto& c : cases) {
    // Only the output form changes between the two runs; the paths and the other options stay the
    // same.
    options.json = c.json;
    const RunResult r = run_mail(options);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const std::string& line : c.lines) {
      EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
    }
  }
}

}  // namespace
}  // namespace recipscan_test
