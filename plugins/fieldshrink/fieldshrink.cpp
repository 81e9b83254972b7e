// "1080 to 480": the field reduction of fieldhalf (fieldreduce.inc) under its
// own names, keyframe tag and resizable window.
#define FIELD_REDUCE_SHRINK 1
#include "fieldreduce.inc"
