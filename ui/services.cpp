#include "ui/services.h"

namespace kestrim {

Services& Services::instance() {
    static Services services;
    return services;
}

} // namespace kestrim
