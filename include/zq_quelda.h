/*
 * zq_quelda: speaker diarization from 16 kHz mono PCM or audio files.
 *
 * Plain C interface. Every function that can fail returns a zq_status_t and,
 * on failure, leaves human-readable messages on the calling thread's error
 * stack (see zq_get_error_stack()).
 */
#ifndef ZQ_QUELDA_H
#define ZQ_QUELDA_H

#include <stdint.h>

#if defined(_WIN32)
#  if defined(ZQ_BUILDING_LIBRARY)
#    define ZQ_API __declspec(dllexport)
#  else
#    define ZQ_API __declspec(dllimport)
#  endif
#else
#  define ZQ_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/** Status returned by every operation that can fail. */
typedef int zq_status_t;

#define ZQ_STATUS_SUCCESS 0
#define ZQ_STATUS_OUT_OF_MEMORY 1
#define ZQ_STATUS_IO_ERROR 2
#define ZQ_STATUS_INVALID_ARGUMENT 3
#define ZQ_STATUS_STOP_ITERATION 4
#define ZQ_STATUS_KEY_ERROR 5
#define ZQ_STATUS_INVALID_STATE 6
#define ZQ_STATUS_RUNTIME_ERROR 7

/**
 * One speaker segment: a maximal run of 32 ms frames with the same speaker.
 * start_time and end_time are the start times (seconds, rounded to the
 * millisecond) of the run's first and last frames, so a one-frame run has
 * equal times. speaker_label is 1, 2, ... in order of first appearance.
 */
typedef struct zq_segment {
    float start_time;
    float end_time;
    int32_t speaker_label;
} zq_segment_t;

/** Opaque engine object created from a model file. */
typedef struct zq_quelda zq_quelda_t;

/**
 * Creates an engine from the model file at model_path (UTF-8).
 * On success *object receives the engine, which the caller owns and must
 * release with zq_quelda_delete(). On failure *object is left unchanged if
 * the arguments, the open, the load or the check of the model failed (a
 * model whose parts do not fit together is refused as a malformed file with
 * ZQ_STATUS_INVALID_ARGUMENT), and is NULL otherwise. The check of the
 * clustering block refuses a reference embedding with fewer values than the
 * embedding size D (a negative count included) and one whose first D values
 * have a sum of squares that is not finite or is below FLT_MIN (zero or
 * subnormal), and any threshold that is NaN, infinite or larger in
 * magnitude than 2 x max(1, the reference's length).
 */
ZQ_API zq_status_t zq_quelda_init(const char *model_path, zq_quelda_t **object);

/**
 * Diarizes num_samples 16-bit mono samples at 16000 Hz (at least 512; only
 * whole frames of 512 samples are read). On success *segments receives a new
 * array of *num_segments segments in time order (possibly empty, never NULL),
 * which the caller must release with zq_quelda_segments_delete(). An engine
 * must not be used by two threads at once.
 */
ZQ_API zq_status_t zq_quelda_process(zq_quelda_t *object, const int16_t *pcm, int32_t num_samples,
                                     int32_t *num_segments, zq_segment_t **segments);

/**
 * Decodes the audio file at audio_path (UTF-8; WAV, FLAC, MP3, Ogg Opus,
 * Ogg Vorbis, WebM, MP4/M4A/3GP; mono or stereo; 8000 Hz or at least
 * 16000 Hz), converts it to 16000 Hz mono and diarizes it as
 * zq_quelda_process() does. The returned array must be released with
 * zq_quelda_segments_delete().
 */
ZQ_API zq_status_t zq_quelda_process_file(zq_quelda_t *object, const char *audio_path, int32_t *num_segments,
                                          zq_segment_t **segments);

/** Releases an engine and everything it owns. NULL is ignored. */
ZQ_API void zq_quelda_delete(zq_quelda_t *object);

/** Library version text ("1.0.0"); static, never freed. */
ZQ_API const char *zq_quelda_version(void);

/** Sample rate expected by zq_quelda_process(): 16000. */
ZQ_API int32_t zq_sample_rate(void);

/** Name of a status ("SUCCESS", ...), or NULL for an unknown value. Static. */
ZQ_API const char *zq_status_to_string(zq_status_t status);

/** Releases memory handed out by the library. NULL is ignored. */
ZQ_API void zq_free(void *ptr);

/** Releases a segment array returned by the processing calls. NULL is ignored. */
ZQ_API void zq_quelda_segments_delete(zq_segment_t *segments);

/**
 * Hands the calling thread's error messages to the caller and clears them.
 * *messages receives an array of 8 buffers of 256 bytes (innermost failure
 * first) and *num_messages how many of them hold a message. The array must be
 * released with zq_free_error_stack(), also when the status is
 * ZQ_STATUS_OUT_OF_MEMORY (the messages were still delivered then).
 * ZQ_STATUS_INVALID_STATE, with *messages NULL, when there is nothing to fetch.
 * ZQ_STATUS_INVALID_ARGUMENT when either pointer is NULL; then nothing is
 * written and the messages stay on the stack, to be fetched later.
 */
ZQ_API zq_status_t zq_get_error_stack(char ***messages, int32_t *num_messages);

/** Releases an array from zq_get_error_stack(). NULL is ignored. */
ZQ_API void zq_free_error_stack(char **messages);

/** Switches the library's console warnings on (the default at load). */
ZQ_API void zq_log_enable(void);

/** Switches the library's console warnings off. */
ZQ_API void zq_log_disable(void);

#ifdef __cplusplus
}
#endif

#endif /* ZQ_QUELDA_H */
