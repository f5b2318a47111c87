#include "main/app/document_check.hpp"

#include "base/console.hpp"
#include "main/bridge/dispatcher.hpp"
#include "main/bridge/message.hpp"
#include "main/common/backend_address.hpp"
#include "main/panels/window_kinds.hpp"

namespace veltara::app {

bool admit_document(const std::string& label, const std::string& origin,
                    const std::function<platform::PortOwner()>& backend_listener) {
  if (panels::access_rule().check({label, origin, true})) return true;
  const platform::PortOwner owner = backend_listener();
  if (owner == platform::PortOwner::ours) return true;
  console::err("[Securite] Page de " + bridge::loggable(origin) + " refusee dans la fenetre « " +
               bridge::loggable(label) + " » : " +
               (owner == platform::PortOwner::nobody
                    ? std::string(joined<"le backend lance par Veltara n'ecoute plus sur le port ",
                                         backend_address::kPortText>.view())
                    : std::string(joined<"le port ", backend_address::kPortText,
                                         " appartient a un autre programme que le backend "
                                         "lance par Veltara">.view())) +
               " ; ni commandes ni evenements pour cette page");
  return false;
}

}  // namespace veltara::app
