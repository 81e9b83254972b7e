// "1080 to 540": the field reduction (fieldreduce.inc) under its first names.
#include "fieldreduce.inc"
