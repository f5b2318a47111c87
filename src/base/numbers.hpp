// Numbers as text, the same whatever the user's locale: a decimal point, never a comma, and no
// digit grouping. The toolkit sets the C library's locale from the environment, and the product's
// users write French: printf's "%f" would then write "0,50".
#pragma once

#include <string>

namespace veltara::numbers {

// The value rounded to the given number of decimals: fixed(0.5, 2) is "0.50", fixed(149.6, 0)
// is "150". Non-finite values read "nan", "inf" and "-inf".
std::string fixed(double value, int decimals);

}  // namespace veltara::numbers
