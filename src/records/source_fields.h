#pragma once
// The members of a source record, listed once: its codec and the source-list reader both take them from here.
#include "records/codec.h"
#include "records/repo_source.h"

namespace kelvo::records {

// constexpr: the source-list reader takes its member table from this list at compile time.
template <class V, class R>
constexpr void SourceFields(V& v, R& r) {
  v("id", r.Id);
  v("name", r.Name);
  v("created", r.Created);
  v("last_sync", r.LastSync);
  v("type", r.Type);
  v("version", r.Version);
  v("tran_create", r.TranCreate);
  v("replaced_by", r.ReplacedBy);
  v("order", r.Position);
  v("bioc_version", r.BiocVersion, codec::kOmitEmpty);
}

}  // namespace kelvo::records
