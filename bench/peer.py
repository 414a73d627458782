#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""The Python peer: the same pipeline on OpenCV's Python bindings, as a user would write it.

    peer.py SOURCE MINAREA

Prints "start" just before the first read and "end" after the last, like the other contestants.
"""
import sys

import cv2


def main():
    source, min_area = sys.argv[1], float(int(sys.argv[2]))
    capture = cv2.VideoCapture(source, cv2.CAP_ANY)
    if not capture.isOpened():
        return 1
    cv2.namedWindow("Motion Window", cv2.WINDOW_NORMAL)
    cv2.namedWindow("Threshold window", cv2.WINDOW_NORMAL)
    mog2 = cv2.createBackgroundSubtractorMOG2(500, 16.0, True)
    print("start", flush=True)
    while True:
        ok, img = capture.read()
        if not ok:
            break
        if img is None or img.size == 0:
            continue
        img_delta = mog2.apply(img, learningRate=-1.0)
        _, img_thresh = cv2.threshold(img_delta, 25, 255, cv2.THRESH_BINARY)
        kernel = cv2.getStructuringElement(cv2.MORPH_RECT, (3, 3))
        cv2.erode(img_thresh, kernel, dst=img_thresh)
        cv2.dilate(img_thresh, kernel, dst=img_thresh)
        contours, _ = cv2.findContours(img_thresh, cv2.RETR_EXTERNAL, cv2.CHAIN_APPROX_SIMPLE)
        regions = [cv2.boundingRect(c) for c in contours if cv2.contourArea(c) >= min_area]
        for x, y, w, h in regions:
            cv2.rectangle(img, (x, y), (x + w, y + h), (255, 0, 0, 0), 1, cv2.LINE_AA, 0)
        if regions:
            cv2.putText(img, "MOTION DETECTED", (10, 20), cv2.FONT_HERSHEY_PLAIN, 1.2,
                        (0, 0, 255, 0), 2, cv2.LINE_8, False)
        else:
            cv2.putText(img, "READY", (10, 20), cv2.FONT_HERSHEY_PLAIN, 1.2,
                        (0, 255, 0, 0), 2, cv2.LINE_8, False)
        cv2.imshow("Motion Window", img)
        cv2.imshow("Threshold window", img_thresh)
        if cv2.waitKey(1) == 27:
            break
    print("end", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
