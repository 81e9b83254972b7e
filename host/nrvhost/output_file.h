// Output files of the command-line host.  A result is written under a
// temporary name of its own beside the target and moved into place only
// once it is complete, so a failed write never leaves half a file and never
// destroys the file that was there.  Only a regular file (or no file yet) is
// replaced: a symbolic link, a directory, a FIFO or a device is refused.
#pragma once

#include <string>

// 0 when path does not exist or is a regular file; else 1 with a message in
// error ("cannot write PATH: it is ...").
int check_output_path(const std::string& path, std::string& error);

class OutputFile {
 public:
  OutputFile() = default;
  // Removes the temporary file unless it was committed.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Checks path (check_output_path) and creates the temporary file beside
  // it, under an unpredictable name, exclusively, with the mode the umask
  // gives a new file.  Returns 0, or 1 with a message in error.
  int create(const std::string& path, std::string& error);
  // The open descriptor of the temporary file (-1 before create).  Whoever
  // takes it with release() closes it.
  int fd() const { return descriptor; }
  int release();
  // Closes the descriptor if still held and moves the temporary file onto
  // the target.  Returns 0, or 1 with a message in error.
  int commit(std::string& error);
  // Removes the temporary file now.
  void discard();
  const std::string& temp_path() const { return temp; }

 private:
  std::string target, temp;
  int descriptor = -1;
  bool committed = false;
};
