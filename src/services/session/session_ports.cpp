// The session service's view of a modulation declaration.
#include "services/session/session_ports.h"

#include "extensions/host/modulation_def.h"

namespace tarvo {

// Copies the parts of a declaration that the session service reads into a view with its own
// strings, so the view stays valid after the declaration is gone.
ModulationView ModulationViewOf(const ModulationDef& def) {
  ModulationView view{.name = def.name,
                      .bandwidthHz = def.bandwidthHz,
                      .sampleRate = def.sampleRate,
                      .outputType = def.outputType,
                      .rfModulation = def.rfModulation,
                      .resampleAudio = def.resampleAudio};
  view.inputs.reserve(def.inputs.size());
  // Declaration order is kept, and with it which AUDIO input comes first.
  for (const InputSpec& in : def.inputs) view.inputs.push_back({in.id, in.type, in.required});
  return view;
}

}  // namespace tarvo
