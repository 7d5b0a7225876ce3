// SPDX-License-Identifier: MIT
// The scan session joins the unwrapper to the recipient scanner for front ends
// that show records one by one, such as the browser page. It runs a fresh
// scanner over each encrypted part the unwrapper hands on, and cuts the report
// the scanner writes back into records: each with its exact report text, the
// name and the serial. The records are those of the console tool's report for
// the part, so a front end can give the same report text without formatting
// anything itself. Its memory is fixed, whatever the size of the input.
#ifndef RECIPSCAN_SESSION_SCAN_SESSION_H
#define RECIPSCAN_SESSION_SCAN_SESSION_H

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "scanner/recipient_machine.h"
#include "scanner/report_buffer.h"
#include "scanner/scanner.h"
#include "unwrap/unwrap.h"

namespace recipscan {

// One record of a report.
struct ReportRecord {
  // text is the record as the report has it: the name in double quotes, three
  // spaces, each serial byte as two hex digits and a space, two newlines.
  std::string_view text;
  // name is the issuer's name as stored, 1 to 79 printable bytes.
  std::string_view name;
  // serial is the serial as the report prints it, without the trailing space:
  // "00 C8". It has fewer bytes than the message declared when the input ended
  // inside it, and is empty when the input ended right after its length.
  std::string_view serial;
};

// RecordSplitter is a ReportSink that cuts the report back into records and
// hands each to |on_record| once its record end has arrived. A record may
// come in any number of writes. The report must hold records only; the empty
// line that starts the console tool's report is not written to it.
class RecordSplitter final : public ReportSink {
 public:
  using RecordCallback = void (*)(void* context, const ReportRecord& record);

  // The longest record line: a 79-byte name, its quotes, three spaces and 20
  // serial bytes of three characters each.
  static constexpr std::size_t max_line = 1 + 79 + 1 + 3 + 3 * 20;

  // A splitter that calls |on_record| with |context| for each record.
  RecordSplitter(RecordCallback on_record, void* context)
      : on_record_(on_record), context_(context) {}

  // write takes the next |size| bytes of the report at |data|. It always
  // returns true.
  bool write(const char* data, std::size_t size) override;

 private:
  void emit();

  RecordCallback on_record_;
  void* context_;
  std::size_t used_ = 0;          // bytes of the current line in line_
  bool line_ended_ = false;       // the line's first newline has come
  char line_[max_line + 2] = {};  // the line and its two newlines
};

// SessionListener receives what a session finds, in input order: kind, then
// for each message: message_begin, header..., then for each encrypted part:
// part_begin, record..., part_end; then message_end.
class SessionListener {
 public:
  // kind is called once, with what the input turned out to be, before any
  // other call.
  virtual void kind(InputKind kind) = 0;

  // message_begin starts message |number|, counting every message of the
  // input from 1.
  virtual void message_begin(std::uint32_t number) = 0;

  // header gives one header of the message, at most once per field, decoded
  // to UTF-8; |value| is valid only for the call.
  virtual void header(HeaderField field, std::string_view value) = 0;

  // enclosed_begin and enclosed_header pass on the unwrapper's calls: the
  // header of a mail enclosed in the message. A listener that does not show
  // them need not take them.
  virtual void enclosed_begin() {}
  virtual void enclosed_header(HeaderField /*field*/,
                               std::string_view /*value*/) {}

  // part_begin starts an encrypted part of the message.
  virtual void part_begin() = 0;

  // record gives the next record of the part; its views are valid only for
  // the call.
  virtual void record(const ReportRecord& record) = 0;

  // part_end ends the part begun last, after its last record.
  virtual void part_end() = 0;

  // message_end ends the message begun last.
  virtual void message_end() = 0;

 protected:
  ~SessionListener() = default;
};

// ScanSession is the listener an Unwrapper reports to: it scans each part
// and passes everything on to a SessionListener, with the records in place of
// the part's bytes. Records found in a block of a part reach the listener
// before the call that handed over the block returns.
class ScanSession final : public UnwrapListener {
 public:
  explicit ScanSession(SessionListener& listener);
  ScanSession(const ScanSession&) = delete;
  ScanSession& operator=(const ScanSession&) = delete;
  ~ScanSession() = default;

  void kind(InputKind kind, FileType /*what*/) override {
    listener_.kind(kind);
  }
  void message_begin(std::uint32_t number) override {
    listener_.message_begin(number);
  }
  void header(HeaderField field, std::string_view value) override {
    listener_.header(field, value);
  }
  void enclosed_begin() override { listener_.enclosed_begin(); }
  void enclosed_header(HeaderField field, std::string_view value) override {
    listener_.enclosed_header(field, value);
  }
  // part_begin starts a scan with no trace of any earlier part, so no record
  // spans two parts.
  void part_begin() override;
  // part_data scans the |size| bytes at |data|.
  void part_data(const std::uint8_t* data, std::size_t size) override;
  // part_end ends the scan: a record whose serial the part cut short is
  // passed on with the serial bytes it has.
  void part_end(PartDamage damage) override;
  void message_end() override { listener_.message_end(); }

 private:
  static void on_record(void* context, const ReportRecord& record);

  SessionListener& listener_;
  RecordSplitter splitter_;
  ReportBuffer out_;
  RecipientMachine machine_;
};

}  // namespace recipscan

#endif  // RECIPSCAN_SESSION_SCAN_SESSION_H
