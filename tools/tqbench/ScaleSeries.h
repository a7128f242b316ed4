#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace TqBench {

// The shape of a scale series' clusters: how many table folders the files
// are spread over.
struct SScaleShape {
  std::string name;
  int keyspaces = 0;
  int tables = 0;  // of each keyspace

  // "small" folders (4 keyspaces of 4 tables: 48 table folders on 3 nodes)
  // or "large" ones (2 of 2: 12 table folders); false for another name.
  static bool Named(const std::string& name, SScaleShape& shape);
};

// The scale series: for each shape and number of small files, a cluster
// made, backed up and restored in place by `tqcass` as whole processes (3
// nodes, the shape's keyspaces and tables, SSTables of eight
// 2,000-byte-data files, enough of them for the number) and restored once
// more (a restore after a restore meets the first one's records), each job's wall
// time, time per file and peak resident memory printed with the machine's
// load before it. The memory of a job is the process's own, as the system
// reports it when the process ends, so one job's figure never includes
// another's.
class CScaleSeries {
 public:
  CScaleSeries(std::string tqcass, std::string work, std::vector<long> fileCounts,
               std::vector<SScaleShape> shapes)
      : tqcass_(std::move(tqcass)),
        work_(std::move(work)),
        fileCounts_(std::move(fileCounts)),
        shapes_(std::move(shapes)) {}

  // 0 when every job ran and completed.
  int Run() const;

 private:
  // By the requested number of files: ms per file and peak RSS (MiB).
  using Figures = std::map<long, std::pair<double, double>>;

  // One shape's cluster of `files` made, backed up and restored twice,
  // each job's figures added under the shape's and the job's name; 0 when
  // every job ran.
  int RunOne(const SScaleShape& shape, long files,
             std::map<std::pair<std::string, std::string>, Figures>& figures) const;

  std::string tqcass_;
  std::string work_;
  std::vector<long> fileCounts_;
  std::vector<SScaleShape> shapes_;
};

}  // namespace TqBench
