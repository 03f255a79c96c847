/* A program that uses the installed library, as an application would: it
 * diarizes one audio file and prints one "start end speaker" line per
 * segment. Built by the install test through pkg-config and through the
 * CMake package. Usage: consumer MODEL AUDIO */
#include <stdio.h>

#include <zq_quelda.h>

static int fail(const char *what, zq_status_t status)
{
    char **messages = NULL;
    int32_t count = 0;
    const char *name = zq_status_to_string(status);
    fprintf(stderr, "consumer: %s: %s\n", what, name ? name : "unknown status");
    zq_get_error_stack(&messages, &count);
    for (int32_t i = 0; i < count; ++i) fprintf(stderr, "  %s\n", messages[i]);
    zq_free_error_stack(messages);
    return 1;
}

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: consumer MODEL AUDIO\n");
        return 2;
    }
    zq_quelda_t *engine = NULL;
    zq_status_t status = zq_quelda_init(argv[1], &engine);
    if (status != ZQ_STATUS_SUCCESS) return fail(argv[1], status);

    zq_segment_t *segments = NULL;
    int32_t count = 0;
    status = zq_quelda_process_file(engine, argv[2], &count, &segments);
    if (status != ZQ_STATUS_SUCCESS) {
        zq_quelda_delete(engine);
        return fail(argv[2], status);
    }
    printf("zq_quelda %s: %d segments\n", zq_quelda_version(), (int)count);
    for (int32_t i = 0; i < count; ++i)
        printf("%.3f %.3f %d\n", segments[i].start_time, segments[i].end_time, (int)segments[i].speaker_label);
    zq_quelda_segments_delete(segments);
    zq_quelda_delete(engine);
    return count > 0 ? 0 : 1;
}
