/*
 * Decodes the index into entries and, separately, splits unwind bytes into instructions. The index
 * walk takes each entry's bytes from its second word or follows that word into the table, where
 * the reader class gathers them. The bytes stay raw in the entry until they are passed to the
 * splitting function. A problem is recorded in the entry it concerns, so the entries after it are
 * still decoded.
 */
#include "elf/read/arm_exidx.hpp"

#include "base/text.hpp"

namespace tessel {
namespace {

constexpr uint32_t EXIDX_CANTUNWIND = 1;
constexpr uint32_t HIGH_BIT = 0x80000000;

// A 31-bit place-relative offset, sign-extended, from `place`.
uint64_t prel31(uint32_t word, uint64_t place) {
  // The left shift drops bit 31 and moves bit 30 into the sign position, and the signed right
  // shift copies it back down. For 0x7ffffff8 the steps give 0xfffffff0, then -16, then -8, so a
  // place of 0x8000 yields 0x7ff8.
  const int64_t offset = static_cast<int32_t>(word << 1) >> 1;
  return place + static_cast<uint64_t>(offset);
}

// The opcode bytes of `word` from byte `first` down to the last, most significant first.
void append_word_bytes(std::vector<uint8_t>& bytes, uint32_t word, int first) {
  // The word has already been read as a number, so the order is the same for either byte order of
  // the file. With `first` 2, 0x80a8b0b0 gives a8 b0 b0.
  for (int byte = first; byte >= 0; --byte) bytes.push_back(static_cast<uint8_t>(word >> (8 * byte)));
}

ArmUnwindOp make_op(ArmUnwindOp::Kind kind, uint64_t value = 0, uint32_t mask = 0, uint32_t first = 0,
                    uint32_t count = 0) {
  ArmUnwindOp op;
  op.kind = kind;
  op.value = value;
  op.mask = mask;
  op.first = first;
  op.count = count;
  return op;
}

// Registers `base + ssss` to `base + ssss + cccc` of an `sssscccc` byte.
ArmUnwindOp range_op(ArmUnwindOp::Kind kind, uint8_t first_count, uint32_t base) {
  // The low half holds the count less one: 0x83 with base 0 is registers 8 to 11, and 0x01 with
  // base 16 is 16 and 17.
  return make_op(kind, 0, 0, base + (first_count >> 4), (first_count & 0x0fu) + 1);
}

// The instruction of the bytes from `i`, whose first byte is `b` and second `next`.
ArmUnwindOp op_at(const std::vector<uint8_t>& bytes, size_t i, size_t& length) {
  using K = ArmUnwindOp::Kind;
  const uint8_t b = bytes[i];
  const bool has_next = i + 1 < bytes.size();
  const uint8_t next = has_next ? bytes[i + 1] : 0;
  // These opcodes have a fixed second byte. 0xb2 is not among them because its operand is a
  // ULEB128 of varying length, measured below.
  const bool two_bytes = (b & 0xf0) == 0x80 || b == 0xb1 || b == 0xb3 || b == 0xc6 || b == 0xc7 || b == 0xc8 ||
                         b == 0xc9;
  length = two_bytes ? 2 : 1;
  if (two_bytes && !has_next) {
    // The caller copies `length` bytes into the instruction, so the length must not reach past the
    // one byte that is there.
    length = 1;
    return make_op(K::truncated);
  }
  // Six bits count words, less one: 0x00 adds 4 and 0x3f adds 256.
  if ((b & 0xc0) == 0x00) return make_op(K::vsp_add, ((b & 0x3fu) << 2) + 4);
  if ((b & 0xc0) == 0x40) return make_op(K::vsp_sub, ((b & 0x3fu) << 2) + 4);
  if ((b & 0xf0) == 0x80) {
    // Bit 0 of the 12-bit mask stands for r4, hence the shift by 4 below: 80 08 pops r7, and 84 00
    // pops r14. An empty mask is the refusal to unwind.
    const uint32_t mask = ((b & 0x0fu) << 8) | next;
    if (mask == 0) return make_op(K::refuse);
    return make_op(K::pop_core, 0, mask << 4);
  }
  if ((b & 0xf0) == 0x90) {
    // Registers 13 and 15, the stack pointer and program counter, are reserved encodings here.
    if ((b & 0x0f) == 13 || (b & 0x0f) == 15) return make_op(K::spare);
    return make_op(K::vsp_from_reg, 0, 0, b & 0x0fu);
  }
  if ((b & 0xf0) == 0xa0) {
    // r4 up to r(4 + n), and r14 with bit 3.
    const uint32_t mask = ((1u << ((b & 0x07u) + 1)) - 1) << 4;
    // For 0xab the low three bits are 3, giving the mask 0xf0 for r4 to r7, and bit 3 adds r14.
    return make_op(K::pop_core, 0, mask | ((b & 0x08) ? 1u << 14 : 0));
  }
  if (b == 0xb0) return make_op(K::finish);
  if (b == 0xb1) {
    // Only the low four bits name registers, r0 to r3; an empty mask or a set high bit is spare,
    // still two bytes long.
    if (next == 0 || (next & 0xf0) != 0) return make_op(K::spare);
    return make_op(K::pop_core, 0, next);
  }
  if (b == 0xb2) {
    Cursor cursor(ByteReader(Bytes(bytes), false), i + 1);
    const uint64_t value = cursor.uleb128();
    if (!cursor.ok()) return make_op(K::truncated);
    length = cursor.offset() - i;
    // Two one-byte additions reach at most 0x200, and this form starts at the next word: b2 04
    // adds 0x204 + 16, which is 0x214.
    return make_op(K::vsp_add, 0x204 + (value << 2));
  }
  if (b == 0xb3) return range_op(K::pop_vfp, next, 0);
  if ((b & 0xf8) == 0xb8) return make_op(K::pop_vfp, 0, 0, 8, (b & 0x07u) + 1);
  if (b == 0xc6) return range_op(K::pop_wmmx, next, 0);
  if (b == 0xc7) {
    if (next == 0 || (next & 0xf0) != 0) return make_op(K::spare);
    return make_op(K::pop_wcgr, 0, next);
  }
  // This mask also matches 0xc6 and 0xc7, so their own tests have to come first.
  if ((b & 0xf8) == 0xc0) return make_op(K::pop_wmmx, 0, 0, 10, (b & 0x07u) + 1);
  if (b == 0xc8) return range_op(K::pop_vfp, next, 16);
  if (b == 0xc9) return range_op(K::pop_vfp, next, 0);
  if ((b & 0xf8) == 0xd0) return make_op(K::pop_vfp, 0, 0, 8, (b & 0x07u) + 1);
  return make_op(K::spare);
}

class ExidxReader {
 public:
  ExidxReader(ByteReader table, uint64_t table_address) : table_(table), table_address_(table_address) {}

  // The caller must have set the entry's table address.
  void read_table_entry(ArmExidxEntry& entry) const {
    const uint64_t address = *entry.table_address;
    // The first comparison keeps the unsigned subtraction from wrapping for an address below the
    // table.
    if (address < table_address_ || !table_.contains(address - table_address_, 4)) {
      entry.error = "the table entry " + hex(address) + " lies outside .ARM.extab";
      return;
    }
    Cursor cursor(table_, address - table_address_);
    const uint32_t first = cursor.u32();
    if (first & HIGH_BIT) {
      entry.kind = ArmExidxEntry::Kind::table_compact;
      entry.personality_index = (first >> 24) & 0x0f;
      // Model 0 has no count of further words: its instructions are the three low bytes of this
      // word.
      if (entry.personality_index == 0) return append_word_bytes(entry.instructions, first, 2);
      if (entry.personality_index > 2) {
        entry.error = "unknown personality index " + dec(entry.personality_index);
        return;
      }
      // Models 1 and 2 keep the count of further words in bits 16 to 23. 0x8101b108 is model 1
      // with one more word, and its own instruction bytes are b1 08.
      append_word_bytes(entry.instructions, first, 1);
      return read_words(cursor, (first >> 16) & 0xff, entry);
    }
    entry.kind = ArmExidxEntry::Kind::table_generic;
    entry.personality = prel31(first, address);
    const uint32_t second = cursor.u32();
    if (!cursor.ok()) {
      entry.error = "the table entry is cut short";
      return;
    }
    // After the personality offset, the top byte of the second word counts further words and its
    // other three bytes are instructions.
    append_word_bytes(entry.instructions, second, 2);
    read_words(cursor, second >> 24, entry);
    // The language data starts right after the last instruction word, a position known only when
    // all of them were read.
    if (!entry.error) entry.lsda = table_address_ + cursor.offset();
  }

 private:
  // `count` more words of instructions, each with four.
  void read_words(Cursor& cursor, uint32_t count, ArmExidxEntry& entry) const {
    for (uint32_t k = 0; k < count; ++k) {
      const uint32_t word = cursor.u32();
      if (!cursor.ok()) {
        // The instructions gathered before the cut stay in the entry beside the error.
        entry.error = "the table entry's instructions are cut short";
        return;
      }
      append_word_bytes(entry.instructions, word, 3);
    }
  }

  ByteReader table_;
  uint64_t table_address_;
};

}  // namespace

std::vector<ArmUnwindOp> arm_unwind_ops(const std::vector<uint8_t>& bytes) {
  std::vector<ArmUnwindOp> ops;
  size_t length = 1;
  for (size_t i = 0; i < bytes.size(); i += length) {
    ArmUnwindOp op = op_at(bytes, i, length);
    op.bytes.assign(bytes.begin() + static_cast<ptrdiff_t>(i), bytes.begin() + static_cast<ptrdiff_t>(i + length));
    // Whatever follows a truncated instruction is its incomplete operand, so it is not decoded as
    // further instructions. A finish does not stop the loop, so padding after it is listed too.
    const bool stop = op.kind == ArmUnwindOp::Kind::truncated;
    ops.push_back(std::move(op));
    if (stop) break;
  }
  return ops;
}

ArmExidxTable decode_arm_exidx(ByteReader index, uint64_t index_address, ByteReader table, uint64_t table_address) {
  ArmExidxTable decoded;
  const ExidxReader reader(table, table_address);
  Cursor cursor(index, 0);
  while (index.contains(cursor.offset(), 8)) {
    ArmExidxEntry entry;
    entry.offset = cursor.offset();
    const uint32_t function = cursor.u32();
    entry.word = cursor.u32();
    entry.function = prel31(function, index_address + entry.offset);
    if (function & HIGH_BIT) {
      // Such an entry keeps the default kind, so the error has to be checked before the kind is
      // used.
      entry.error = "the function offset has its top bit set";
    } else if (entry.word == EXIDX_CANTUNWIND) {
      // The value 1 has its top bit clear and would otherwise be taken for an offset into the
      // table.
      entry.kind = ArmExidxEntry::Kind::cant_unwind;
    } else if (entry.word & HIGH_BIT) {
      entry.kind = ArmExidxEntry::Kind::inline_compact;
      entry.personality_index = (entry.word >> 24) & 0x0f;
      if (entry.personality_index == 0) {
        append_word_bytes(entry.instructions, entry.word, 2);
      } else {
        entry.error = "inline entries have personality index 0, not " + dec(entry.personality_index);
      }
    } else {
      // The offset is relative to the word that holds it, the second one, hence the 4.
      entry.table_address = prel31(entry.word, index_address + entry.offset + 4);
      reader.read_table_entry(entry);
    }
    decoded.entries.push_back(std::move(entry));
  }
  // The loop leaves the cursor after the last whole 8-byte entry: an index of 20 bytes gives two
  // entries and an error for 4 bytes.
  if (cursor.offset() != index.size()) {
    decoded.error = dec(index.size() - cursor.offset()) + " bytes after the last whole entry";
  }
  return decoded;
}

}  // namespace tessel
