// Texts of the call frame and exception tables. `human` names registers, pointer
// encodings, opcodes and types; the raw form shows the same rows as numbers. Rows are
// joined by line feeds, without one after the last. Where decoding stopped, a row
// "error: …" follows what was read before it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/sink.hpp"
#include "unwind/read/call_frames.hpp"
#include "unwind/read/eh_frame_hdr.hpp"
#include "unwind/read/lsda.hpp"

namespace tessel {

// The name of DWARF register `reg` on `machine` ("rsp", "x29"), or nothing.
std::optional<std::string_view> dwarf_register_name(FrameMachine machine, uint64_t reg);
// "pcrel sdata4", "indirect pcrel sdata4", "omit".
std::string pointer_encoding_text(uint8_t encoding);

// A "label:  value" line of the texts, indented by two.
std::string unwind_field(std::string_view label, std::string_view value);

// Writes the call frame text entry by entry, as the entries are decoded.
class CallFramesWriter {
 public:
  CallFramesWriter(Sink& sink, FrameMachine machine, bool human) : rows_(sink, "\n"), machine_(machine), human_(human) {}
  void operator()(const FrameEntry& entry);
  // The last row: why decoding stopped, or that the table holds nothing.
  void finish(const std::optional<std::string>& error);

 private:
  Rows rows_;
  FrameMachine machine_;
  bool human_;
  bool empty_ = true;
};

void append_call_frames_text(Sink& sink, const FrameTable& table, FrameMachine machine, bool human);

void append_eh_frame_hdr_text(Sink& sink, const EhFrameHdr& hdr, const std::vector<CheckedHdrEntry>& checks,
                              bool human);

// The symbol a type table entry names (a mangled typeinfo name, say), or nothing.
using TypeSymbol = std::function<std::optional<std::string>(const LsdaType&)>;

void append_lsda_text(Sink& sink, const std::vector<Lsda>& lsdas, const TypeSymbol& type_symbol, bool human);

}  // namespace tessel
