// Curated-CRAN add and update.
#include "cli/curated.h"

namespace kelvo::cli {

Result<void> AddToCuratedSource(Context&, client::KelvoClient&, const records::SourceRecord&,
                                const CuratedAddFlags&) {
  return Fail("Adding packages to curated-cran sources is not available yet.");
}

}  // namespace kelvo::cli
