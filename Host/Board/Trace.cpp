// The access trace. access() runs for every port and MMIO access the simulated
// drivers make, so it does no formatting and allocates only when the record vector
// grows or a port is seen for the first time.
#include "Board/Board.h"

#include <charconv>
#include <utility>

namespace board {

void Trace::access(Bus bus, bool write, uint64_t addr, uint8_t width, uint32_t value) {
  record(beginAccess(), bus, write, addr, width, value);
}

void Trace::record(uint64_t seq, Bus bus, bool write, uint64_t addr, uint8_t width,
                   uint32_t value) {
  if (listener_ != nullptr) {
    listener_->access(seq, bus, write, addr, width, value);
  }
  if (bus == Bus::Io) {
    PortCounter &counter = ports_[static_cast<uint16_t>(addr)];
    if (write) {
      counter.writes++;
    } else {
      counter.reads++;
    }
  }
  if (!enabled_) {
    return;
  }
  // A polling loop reads the same value from the same register over and over; keep
  // such a run as one record. The run must be unbroken: nothing recorded and no
  // access unrecorded since its last read.
  if (!write && !records_.empty()) {
    TraceRecord &last = records_.back();
    if (last.type == TraceRecord::Type::Access && !last.write && last.bus == bus &&
        last.addr == addr && last.width == width && last.value == value &&
        last.seq + last.count == seq) {
      last.count++;
      return;
    }
  }
  TraceRecord &rec = records_.emplace_back();
  rec.seq = seq;
  rec.bus = bus;
  rec.write = write;
  rec.addr = addr;
  rec.width = width;
  rec.value = value;
}

void Trace::service(std::string text) {
  if (listener_ != nullptr) {
    listener_->service(nextSeq_, text);
  }
  if (!enabled_) {
    return;
  }
  TraceRecord &rec = records_.emplace_back();
  rec.type = TraceRecord::Type::Service;
  rec.seq = nextSeq_;
  rec.count = 0;
  rec.text = std::move(text);
}

std::vector<TraceRecord> Trace::accesses() const {
  std::vector<TraceRecord> out;
  for (const TraceRecord &rec : records_) {
    if (rec.type == TraceRecord::Type::Access) {
      out.push_back(rec);
    }
  }
  return out;
}

void Trace::clear() {
  records_.clear();
  ports_.clear();
}

namespace {

// Appends literal text and decimal numbers to a fixed line buffer.
class LineBuilder {
 public:
  void text(std::string_view s) {
    for (char c : s) {
      buf_[len_++] = c;
    }
  }
  void number(uint64_t v) {
    auto [end, ec] = std::to_chars(buf_ + len_, buf_ + sizeof buf_, v);
    (void)ec;  // the buffer holds the longest line
    len_ = static_cast<size_t>(end - buf_);
  }
  size_t mark() const { return len_; }
  void rewind(size_t to) { len_ = to; }
  void flush(std::ostream &out) const { out.write(buf_, static_cast<std::streamsize>(len_)); }

 private:
  char buf_[160];
  size_t len_ = 0;
};

}  // namespace

void Trace::writeJsonLines(std::ostream &out) const {
  for (const TraceRecord &rec : records_) {
    if (rec.type != TraceRecord::Type::Access) {
      continue;
    }
    for (uint64_t i = 0; i < rec.count; i++) {
      LineBuilder line;
      line.text("{\"seq\":");
      line.number(rec.seq + i);
      line.text(rec.bus == Bus::Io ? ",\"kind\":\"io\"" : ",\"kind\":\"mmio\"");
      line.text(rec.write ? ",\"op\":\"w\"" : ",\"op\":\"r\"");
      line.text(",\"addr\":");
      line.number(rec.addr);
      line.text(",\"width\":");
      line.number(rec.width);
      line.text(",\"value\":");
      line.number(rec.value);
      line.text("}\n");
      line.flush(out);
    }
  }
}

}  // namespace board
