#include "FileModel/RecycleBinNames.h"

// Stand-in until the recycle-bin metadata reader lands: names stay as found.
void FixRecycleBinNames(CPartInfo&) {}
