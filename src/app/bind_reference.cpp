// The reference-data service's rows: the interface's fixed lists.
#include "app/bind_services.h"
#include "kit/method_ids.h"

namespace tarvo::app {

Status BindReferenceDataService(kit::BindingTable& table, const ReferenceDataService& reference) {
  namespace ids = method_ids::ReferenceDataService;
  using S = ReferenceDataService;
  for (Status st : {
           table.Bind(ids::AntennaTypes, reference, &S::AntennaTypes),
           table.Bind(ids::GroundTypes, reference, &S::GroundTypes),
           table.Bind(ids::Modulations, reference, &S::Modulations),
           table.Bind(ids::Presets, reference, &S::Presets),
           table.Bind(ids::SampleRates, reference, &S::SampleRates),
           table.Bind(ids::SourceTypes, reference, &S::SourceTypes),
           table.Bind(ids::Version, reference, &S::Version),
       }) {
    if (!st) return st;
  }
  return {};
}

}  // namespace tarvo::app
