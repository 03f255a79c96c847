/* Compiled as C99 by the build: the public header must be plain C. */
#include "zq_quelda.h"

int zq_header_check(void)
{
    zq_segment_t segment = {0.0f, 0.0f, 1};
    zq_quelda_t *engine = 0;
    zq_status_t status = zq_quelda_init("model.zq", &engine);
    (void)segment;
    return status == ZQ_STATUS_SUCCESS ? 0 : 1;
}
