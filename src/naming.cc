// Output file naming: the listing is named after the input file.
#include "tvk_hex.h"

template <typename Unit> bool derive_output_name(const Unit *input_name, Unit *output_name)
{
    // The last four units go whatever they are; no extension is looked for.
    std::size_t n = 0;
    while (input_name[n] != 0 && n < NAME_BUFFER_SIZE)
        ++n;
    std::size_t kept = n > STRIPPED_NAME_CHARS ? n - STRIPPED_NAME_CHARS : 0;
    if (kept + OUTPUT_NAME_SUFFIX_CHARS >= NAME_BUFFER_SIZE) {
        output_name[0] = 0;
        return false;
    }
    for (std::size_t i = 0; i < kept; ++i)
        output_name[i] = input_name[i];
    for (std::size_t i = 0; i <= OUTPUT_NAME_SUFFIX_CHARS; ++i)
        output_name[kept + i] = static_cast<Unit>(OUTPUT_NAME_SUFFIX[i]);
    return true;
}

template bool derive_output_name<char>(const char *, char *);
template bool derive_output_name<char16_t>(const char16_t *, char16_t *);
template bool derive_output_name<wchar_t>(const wchar_t *, wchar_t *);
