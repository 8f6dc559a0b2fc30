// Fuzzes the FireDAC stream reader. Whatever it accepts must read as fields without crashing,
// and must write back as a stream that reads again to the same table: writing that table a
// second time gives the same bytes.
#include <cstdint>
#include <string_view>

#include "codec/firedac_field.h"
#include "codec/firedac_reader.h"
#include "codec/firedac_writer.h"

namespace {

using namespace tolvanor;

template <class Read>
void TryRead(Read read) {
  try {
    read();
  } catch (const codec::FieldError&) {
  }
}

void ReadEveryCell(const wire::MemDataset& table) {
  for (std::size_t r = 0; r < table.RowCount(); ++r) {
    for (std::size_t c = 0; c < table.Fields().size(); ++c) {
      const codec::MemField f(table.Fields()[c], table.Rows()[r][c]);
      TryRead([&] { (void)f.AsString(); });
      TryRead([&] { (void)f.AsLargeInt(); });
      TryRead([&] { (void)f.AsInteger(); });
      TryRead([&] { (void)f.AsFloat(); });
      TryRead([&] { (void)f.AsDateTime(); });
      TryRead([&] { (void)f.AsBoolean(); });
      TryRead([&] { (void)f.AsCurrency(); });
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  wire::MemDataset table;
  try {
    table = codec::ReadFireDACStream(bytes);
  } catch (const codec::FireDACFormatError&) {
    return 0;
  }
  ReadEveryCell(table);

  std::string first;
  try {
    first = codec::WriteFireDACStream(table);
  } catch (const codec::FireDACWriteError&) {
    return 0;  // a column type or value without a stream encoding
  } catch (const codec::FieldError&) {
    return 0;  // e.g. an unsigned 64-bit value above the signed range
  }
  const wire::MemDataset again = codec::ReadFireDACStream(first);  // must not throw
  if (codec::WriteFireDACStream(again) != first) __builtin_trap();
  return 0;
}
