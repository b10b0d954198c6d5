// The device-type list read from any file content: never a crash, every listed entry has
// a text, and the list is what a second reading of the same bytes gives.

#include "app/uDeviceTypeFile.h"
#include "uFuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray content(reinterpret_cast<const char *>(data), qsizetype(size));
    const TDeviceTypeList list = ParseDeviceTypes(content);
    for (const TDeviceType &t : list.Types) {
        VELK_FUZZ_CHECK(!t.Text.isEmpty());
        VELK_FUZZ_CHECK(!t.Code.isEmpty());
        (void)DeviceTypeCodeValue(t.Code);
    }
    const TDeviceTypeList again = ParseDeviceTypes(content);
    VELK_FUZZ_CHECK(again.Types.size() == list.Types.size() && again.Faults == list.Faults);
    for (qsizetype i = 0; i < list.Types.size(); ++i)
        VELK_FUZZ_CHECK(again.Types[i].Code == list.Types[i].Code && again.Types[i].Text == list.Types[i].Text);
    return 0;
}
