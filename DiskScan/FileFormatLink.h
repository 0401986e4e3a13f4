// The parsers' view of the file formats (FileFormatProbe): the signature
// matcher's file headers and the content checks of DiskScan/ContentCheck.h.
#pragma once

// Installs the probe for the parsers (once; later calls keep it).
void InstallFileFormatProbe();
