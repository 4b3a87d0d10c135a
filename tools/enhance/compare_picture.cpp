/*
 * Joins three panels of one size into a single labelled picture: all are enlarged by the same
 * whole factor, set in a row with white gaps, and given centred captions in a dark strip above.
 */
#include "compare_picture.h"

#include <opencv2/imgproc.hpp>

namespace lorvan_tool {
namespace {

constexpr int kMinPanelHeight = 256;
constexpr int kGap = 4;
constexpr int kLabelHeight = 28;

}  // namespace

// Division truncates, so left 15 and width 15 both become 8, and the right edge moves from 30 to
// 16. A side under 8 becomes 0.
Rect LibraryRoi(const Rect& moon) {
    return Rect{moon.left / 8 * 8, moon.top / 8 * 8, moon.width / 8 * 8, moon.height / 8 * 8};
}

cv::Mat ComparePicture(const cv::Mat& before, const cv::Mat& after, const cv::Mat& mask) {
    CV_Assert(before.type() == CV_8UC3 && after.type() == CV_8UC3 && mask.type() == CV_8UC1 &&
              before.size() == after.size() && before.size() == mask.size() && !mask.empty());
    const cv::Size roi = mask.size();
    cv::Mat maskBgr;
    cv::cvtColor(mask, maskBgr, cv::COLOR_GRAY2BGR);
    std::vector<cv::Mat> panels = {before, maskBgr, after};
    // Rounded up to the least whole factor reaching 256 rows: height 100 gives 355 / 100 = 3, so
    // 300 rows. From 256 rows up it is 1 and nothing is resized.
    const int factor = (kMinPanelHeight + roi.height - 1) / roi.height;
    const cv::Mat gap(roi.height * factor, kGap, CV_8UC3, cv::Scalar(255, 255, 255));
    std::vector<cv::Mat> row;
    for (size_t i = 0; i < panels.size(); ++i) {
        cv::Mat panel = panels[i];
        if (factor > 1) {
            cv::resize(panels[i], panel, cv::Size(), factor, factor, cv::INTER_NEAREST);
        }
        if (i > 0)
            row.push_back(gap);
        row.push_back(panel);
    }
    cv::Mat panelsRow;
    cv::hconcat(row, panelsRow);
    // A label over each panel.
    cv::Mat picture(panelsRow.rows + kLabelHeight, panelsRow.cols, CV_8UC3, cv::Scalar(32, 32, 32));
    panelsRow.copyTo(picture(cv::Rect(0, kLabelHeight, panelsRow.cols, panelsRow.rows)));
    const int panelWidth = roi.width * factor;
    const char* labels[] = {"before", "soft mask", "after"};
    for (int i = 0; i < 3; ++i) {
        int baseline = 0;
        const cv::Size text =
            cv::getTextSize(labels[i], cv::FONT_HERSHEY_SIMPLEX, 0.6, 1, &baseline);
        // Panel i starts after i panels and i gaps: at 300 pixels a panel, the third starts at
        // 608.
        const int x = i * (panelWidth + kGap) + (panelWidth - text.width) / 2;
        cv::putText(picture, labels[i], cv::Point(x, (kLabelHeight + text.height) / 2),
                    cv::FONT_HERSHEY_SIMPLEX, 0.6, cv::Scalar(235, 235, 235), 1, cv::LINE_AA);
    }
    return picture;
}

}  // namespace lorvan_tool
