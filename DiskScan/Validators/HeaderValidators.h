// Validators that settle a file from one header read: CHM help files, BMP
// pictures, DWG drawings and binary EPS files.
#pragma once

#include <cstdint>

#include "DiskScan/Validators/CandidateRead.h"

namespace validators {

Answer ValidateChmFile(Candidate& candidate, const CandidateData& data);  // type 39
Answer ValidateBmpFile(Candidate& candidate, const CandidateData& data);  // type 48

// Size of an AC1012-AC1015 drawing from its section locators; 0 when unknown.
std::uint64_t GetDwgSizeFromLocators(const ReadView& view);
// Type 75: found in every case once read; the size is open for later versions.
Answer ValidateDwgFile(Candidate& candidate, const CandidateData& data);

// Type 146: the farthest end of the header's PostScript, WMF and TIFF sections.
Answer ValidateEpsFile(Candidate& candidate, const CandidateData& data);

}  // namespace validators
