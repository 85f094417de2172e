// Elsewhere than on Windows a program has no version block.
#include "app/preference_folder.h"

namespace app {

std::optional<PreferenceNames> versionBlockNames()
{
    return std::nullopt;
}

} // namespace app
