// Record JSON reading, every record: the first byte chooses the record, the
// rest is its JSON text. What reads must write back to text that reads as the
// same record.
#include "bean/record_json.h"

#include <cstdint>
#include <tuple>

using namespace pelora;

namespace {

using Records =
    std::tuple<Tun, Config, SubUserinfo, ProfileURL, ProfileFile, Profile, VortanForMeConfig,
               NetSpeed, LogData, History, Group, Proxy, ProxyEntry, Proxies>;

template <typename T> void read_and_rewrite(const QByteArray& text) {
    T record;
    try {
        record = readRecordText<T>(text);
    } catch (const RecordMappingError&) {
        return;
    }
    const QString written = writeRecordText(record);
    if (!(readRecordText<T>(written.toUtf8()) == record))
        __builtin_trap();
}

template <std::size_t... I>
void read_record(std::size_t kind, const QByteArray& text, std::index_sequence<I...>) {
    ((kind == I ? read_and_rewrite<std::tuple_element_t<I, Records>>(text) : void()), ...);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    constexpr auto count = std::tuple_size_v<Records>;
    const QByteArray text(reinterpret_cast<const char*>(data + 1),
                          static_cast<qsizetype>(size - 1));
    read_record(data[0] % count, text, std::make_index_sequence<count>{});
    return 0;
}
