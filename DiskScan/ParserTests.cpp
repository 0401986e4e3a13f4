#include "DiskScan/ParserTests.h"

ParserTests& parserTests() {
    static ParserTests tests;
    return tests;
}

void InstallParserTests() {
    // No FAT, exFAT or partition-table parser is linked in yet: their slots
    // stay empty.
}
