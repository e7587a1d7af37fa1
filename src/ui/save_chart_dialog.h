#pragma once
// "保存图形设置": where and how large the captured chart is saved, and the
// saving itself (16-colour BMP, or PNG for a ".png" name).
#include <QDialog>
#include <QImage>
#include <QString>
#include <functional>

class QLineEdit;
class QSpinBox;

namespace hx {

class SaveChartDialog : public QDialog {
  Q_OBJECT
 public:
  // `fileName` is the name offered (the host passes <home>/<code>.bmp), the
  // sizes those of the chart view.
  SaveChartDialog(const QString& fileName, int viewWidth, int viewHeight, QWidget* parent = nullptr);

  QString fileName() const;
  int imageWidth() const;
  int imageHeight() const;

  QLineEdit* fileNameEdit() const { return name_; }
  QSpinBox* widthBox() const { return width_; }
  QSpinBox* heightBox() const { return height_; }

  // "...": a save-file dialog; an empty answer keeps the current name.
  void Browse();
  // OK: refused, with a message, while the name is empty or a size is out of range.
  void accept() override;

  // Replaceable by tests (default: QFileDialog::getSaveFileName, QMessageBox::warning).
  std::function<QString(const QString& current, const QString& filters)> browseHook;
  std::function<void(const QString& title, const QString& text)> messageHook;

  // Scales `captured` smoothly to w×h and writes it to `path`: PNG when the
  // name ends in ".png" (any case), else the 16-colour BMP. False, with the
  // reason in `error`, for an empty capture, a size outside 50..2048 or a
  // failed write.
  static bool SaveChartImage(const QImage& captured, const QString& path, int w, int h, QString* error);

 private:
  void Refuse(const QString& text);

  QLineEdit* name_ = nullptr;
  QSpinBox* width_ = nullptr;
  QSpinBox* height_ = nullptr;
};

}  // namespace hx
